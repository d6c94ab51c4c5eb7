/*
 * Converts the records to JSON objects and back, one overload per record type. Records that
 * contain others call the overload of the inner type, so a device or team has the same form
 * wherever it appears. Where a type has both a writer and a reader, their key names must stay
 * equal; the two request records are only written here. The functions share no state and work only
 * on what they are passed.
 */
#include "core/api/records.h"

namespace qb {

json::Value ToJSON(const Team& t) {
  json::Value v = json::Value::object();
  v["id"] = t.ID;
  v["name"] = t.Name;
  return v;
}

json::Value ToJSON(const Device& d) {
  json::Value v = json::Value::object();
  v["id"] = d.ID;
  v["name"] = d.Name;
  return v;
}

json::Value ToJSON(const User& u) {
  json::Value v = json::Value::object();
  v["name"] = u.Name;
  v["email"] = u.Email;
  return v;
}

json::Value ToJSON(const PrinterInfo& p) {
  json::Value v = json::Value::object();
  v["key"] = p.Key;
  v["name"] = p.Name;
  v["type"] = p.Type;
  return v;
}

json::Value ToJSON(const ServerPrinter& p) {
  json::Value v = json::Value::object();
  v["id"] = p.ID;
  v["key"] = p.Key;
  v["name"] = p.Name;
  // The key is present even without a label, with null as its value. Both branches are made
  // json::Value to give the conditional a single type.
  v["label"] = p.Label ? json::Value(*p.Label) : json::Value(nullptr);
  v["columns"] = p.Columns;
  v["codepage"] = p.Codepage;
  return v;
}

json::Value ToJSON(const LoginRequest& r) {
  json::Value v = json::Value::object();
  v["email"] = r.Email;
  v["password"] = r.Password;
  // The value 0 cannot be sent: the server then sees no "team_id" at all. An empty device name
  // works the same way.
  if (r.TeamID != 0) v["team_id"] = r.TeamID;
  if (!r.DeviceName.empty()) v["device_name"] = r.DeviceName;
  v["install_id"] = r.InstallID;
  v["hostname"] = r.Hostname;
  v["os"] = r.OS;
  v["agent_version"] = r.AgentVersion;
  return v;
}

json::Value ToJSON(const LoginResponse& r) {
  json::Value v = json::Value::object();
  v["token"] = r.Token;
  v["device"] = ToJSON(r.Device);
  v["team"] = ToJSON(r.Team);
  v["user"] = ToJSON(r.User);
  return v;
}

json::Value ToJSON(const Capabilities& c) {
  json::Value v = json::Value::object();
  v["pdf"] = c.PDF;
  return v;
}

json::Value ToJSON(const HelloRequest& r) {
  json::Value v = json::Value::object();
  // Absent and false differ: without the record the key is missing, while a record with PDF false
  // sends {"pdf":false}.
  if (r.Capabilities) v["capabilities"] = ToJSON(*r.Capabilities);
  v["hostname"] = r.Hostname;
  v["os"] = r.OS;
  v["agent_version"] = r.AgentVersion;
  // Starting from an array, not a default value, makes a computer without printers send [].
  json::Value printers = json::Value::array();
  for (const auto& p : r.Printers) printers.push_back(ToJSON(p));
  v["printers"] = std::move(printers);
  return v;
}

json::Value ToJSON(const HelloResponse& r) {
  json::Value v = json::Value::object();
  v["device"] = ToJSON(r.Device);
  v["team"] = ToJSON(r.Team);
  json::Value printers = json::Value::array();
  // These are ServerPrinter records, so the entries carry id, label, columns and codepage, unlike
  // the shorter PrinterInfo entries of HelloRequest.
  for (const auto& p : r.Printers) printers.push_back(ToJSON(p));
  v["printers"] = std::move(printers);
  v["poll_timeout"] = r.PollTimeout;
  return v;
}

json::Value ToJSON(const Job& j) {
  json::Value v = json::Value::object();
  v["id"] = j.ID;
  v["printer_key"] = j.PrinterKey;
  v["title"] = j.Title;
  v["content_type"] = j.ContentType;
  v["copies"] = j.Copies;
  // Passed on as base64 text; neither this writer nor the reader below decodes it.
  v["data_base64"] = j.DataBase64;
  return v;
}

// error_text is ignored when ok is true. On failure the "error" key is written even if the text is
// empty, and it comes before "status".
json::Value ResultBody(bool ok, const std::string& error_text) {
  json::Value v = json::Value::object();
  if (!ok) v["error"] = error_text;
  v["status"] = ok ? "done" : "failed";
  return v;
}

void ReadRecord(json::Reader& r, Team& t) { r.Int("id", t.ID).Text("name", t.Name); }

void ReadRecord(json::Reader& r, Device& d) { r.Int("id", d.ID).Text("name", d.Name); }

void ReadRecord(json::Reader& r, User& u) { r.Text("name", u.Name).Text("email", u.Email); }

void ReadRecord(json::Reader& r, PrinterInfo& p) { r.Text("key", p.Key).Text("name", p.Name).Text("type", p.Type); }

void ReadRecord(json::Reader& r, ServerPrinter& p) {
  // The label is read with OptionalText because it is the one member here that can be null.
  r.Int("id", p.ID)
      .Text("key", p.Key)
      .Text("name", p.Name)
      .OptionalText("label", p.Label)
      .Int("columns", p.Columns)
      .Text("codepage", p.Codepage);
}

void ReadRecord(json::Reader& r, LoginResponse& l) {
  r.Text("token", l.Token);
  // The inner reader stands for the nested object. Reading from r inside the lambda would look up
  // "id" and "name" in the outer object instead.
  r.Object("device", [&l](json::Reader& in) { ReadRecord(in, l.Device); });
  r.Object("team", [&l](json::Reader& in) { ReadRecord(in, l.Team); });
  r.Object("user", [&l](json::Reader& in) { ReadRecord(in, l.User); });
}

void ReadRecord(json::Reader& r, Capabilities& c) { r.Bool("pdf", c.PDF); }

void ReadRecord(json::Reader& r, HelloResponse& h) {
  r.Object("device", [&h](json::Reader& in) { ReadRecord(in, h.Device); });
  r.Object("team", [&h](json::Reader& in) { ReadRecord(in, h.Team); });
  // ReadList empties the vector first, so reading into a record that was used before does not add
  // to its old printers. The element type selects the ServerPrinter overload.
  ReadList(r, "printers", h.Printers);
  r.Int("poll_timeout", h.PollTimeout);
}

void ReadRecord(json::Reader& r, Job& j) {
  r.Int("id", j.ID)
      .Text("printer_key", j.PrinterKey)
      .Text("title", j.Title)
      .Text("content_type", j.ContentType)
      .Int("copies", j.Copies)
      .Text("data_base64", j.DataBase64);
}

}  // namespace qb
