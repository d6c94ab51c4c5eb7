/*
 * Pins the JSON text of the API records character for character and checks that reading it gives
 * the same record back. The first test sends records through ToJSON or ResultBody and then
 * json::Compact; the second goes on through DecodeRecord and writes the result once more; the
 * third gives DecodeRecord text with odd case, unknown keys and wrong types. As the comparisons
 * are on text, key order and escaping count as much as the values.
 */
#include "core/api/records.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(Records, WrittenWithTheirKeysInOrder) {
  const struct {
    const char* name;
    json::Value value;
    std::string want;
  } cases[] = {
      {"printer info", ToJSON(PrinterInfo{"net:10.0.0.5:9100", "Keuken & bar", "network"}),
       R"({"key":"net:10.0.0.5:9100","name":"Keuken \u0026 bar","type":"network"})"},
      {"printer info empty", ToJSON(PrinterInfo{}), R"({"key":"","name":"","type":""})"},
      {"server printer without label", ToJSON(ServerPrinter{4, "sys:Bon", "Bon", std::nullopt, 42, "cp858"}),
       R"({"id":4,"key":"sys:Bon","name":"Bon","label":null,"columns":42,"codepage":"cp858"})"},
      {"server printer with label", ToJSON(ServerPrinter{5, "sys:B", "B", "<Bar>", 0, ""}),
       R"({"id":5,"key":"sys:B","name":"B","label":"\u003cBar\u003e","columns":0,"codepage":""})"},
      {"team", ToJSON(Team{3, "Noord"}), R"({"id":3,"name":"Noord"})"},
      {"login request, all", ToJSON(LoginRequest{"e", "p", 2, "d", "i", "h", "o", "v"}),
       R"({"email":"e","password":"p","team_id":2,"device_name":"d","install_id":"i","hostname":"h","os":"o",)"
       R"("agent_version":"v"})"},
      {"login request, left out", ToJSON(LoginRequest{}),
       R"({"email":"","password":"","install_id":"","hostname":"","os":"","agent_version":""})"},
      {"hello request", ToJSON(HelloRequest{Capabilities{false}, "h", "o", "v", {}}),
       R"({"capabilities":{"pdf":false},"hostname":"h","os":"o","agent_version":"v","printers":[]})"},
      {"result done", ResultBody(true, "x"), R"({"status":"done"})"},
      {"result failed", ResultBody(false, "x"), R"({"error":"x","status":"failed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::Compact(c.value), c.want);
  }
}

TEST(Records, ReadBackWhatIsWritten) {
  HelloResponse h;
  h.Device = {9, "Kassa"};
  h.Team = {2, "T"};
  h.Printers = {{4, "sys:Bon", "Bon", std::nullopt, 42, "cp858"}, {5, "net:x:1", "X", "Label", 48, "cp437"}};
  h.PollTimeout = 25;
  HelloResponse back;
  ASSERT_TRUE(DecodeRecord(json::Compact(ToJSON(h)), back));
  EXPECT_EQ(json::Compact(ToJSON(back)), json::Compact(ToJSON(h)));

  Job j{42, "net:1.2.3.4:9100", "Bon", "application/pdf", 2, "SGFsbG8="};
  Job jb;
  ASSERT_TRUE(DecodeRecord(json::Compact(ToJSON(j)), jb));
  EXPECT_EQ(json::Compact(ToJSON(jb)), json::Compact(ToJSON(j)));
}

TEST(Records, LenientReading) {
  ServerPrinter p;
  // Keys match whatever their case, an unknown key is skipped with its nested value, and a key
  // that is absent leaves its field at the default.
  ASSERT_TRUE(DecodeRecord(R"({"ID":4,"Label":null,"COLUMNS":42,"unknown":{"x":1}})", p));
  EXPECT_EQ(p.ID, 4);
  EXPECT_EQ(p.Label, std::nullopt);
  EXPECT_EQ(p.Columns, 42);
  EXPECT_EQ(p.Key, "");

  // Leniency stops at the type: the text "2" is no number and an object is no list.
  Job j;
  EXPECT_FALSE(DecodeRecord(R"({"copies":"2"})", j));
  HelloResponse h;
  EXPECT_FALSE(DecodeRecord(R"({"printers":{}})", h));
}

}  // namespace
}  // namespace qb
