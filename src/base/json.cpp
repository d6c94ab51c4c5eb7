#include "base/json.h"

#include "base/format.h"
#include "base/text.h"

namespace qb::json {
namespace {

// Runs over finished JSON, not single texts. These characters can only stand inside quoted texts
// there, so the escapes keep the document valid and parse back to the same characters.
std::string EscapeHtml(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      // In UTF-8, U+2028 is E2 80 A8 and U+2029 is E2 80 A9; the last byte picks the escape, and i
      // skips the two extra bytes.
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string KindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::string:
      return "tekst";
    case Value::value_t::boolean:
      return "boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "getal";
    case Value::value_t::array:
      return "lijst";
    case Value::value_t::object:
      return "object";
    default:
      return "null";
  }
}

std::string ParseMessage(const nlohmann::json::exception& e) {
  std::string what = e.what();
  // Drop the library's "[json.exception.parse_error.101] " tag.
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  return what;
}

}  // namespace

// Without the replace handler, dump throws on invalid UTF-8. Other non-ASCII text stays as raw
// bytes, which is why EscapeHtml compares bytes.
std::string Compact(const Value& v) { return EscapeHtml(v.dump(-1, ' ', false, Value::error_handler_t::replace)); }

std::string Indented(const Value& v) { return EscapeHtml(v.dump(2, ' ', false, Value::error_handler_t::replace)); }

Result<Value> Parse(std::string_view text) {
  try {
    // A large answer (a job's data) is parsed without a copy when it needs
    // no repair.
    if (IsValidUtf8(text)) return Value::parse(text.begin(), text.end());
    return Value::parse(SanitizeUtf8(text));
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error(ParseMessage(e)));
  }
}

// Keeps a pointer to obj, not a copy, so obj must outlive the Reader.
Reader::Reader(const Value& obj) : obj_(&obj) {
  if (!obj.is_null() && !obj.is_object()) {
    error_ = Error(Sprintf("json: verwacht een object, kreeg %s", KindName(obj)));
  }
}

Reader::Reader(Value&& obj) : Reader(static_cast<const Value&>(obj)) { owned_ = &obj; }

// The exact pass comes first so that "id" wins over an "ID" standing earlier; otherwise the first
// match in document order counts. A null or non-object value has no members, so reads on it leave
// their fields alone.
const Value* Reader::Find(std::string_view key) const {
  if (!obj_->is_object()) return nullptr;
  auto exact = obj_->find(key);
  if (exact != obj_->end()) return &exact.value();
  std::string lower = AsciiLower(key);
  for (auto it = obj_->begin(); it != obj_->end(); ++it) {
    if (AsciiLower(it.key()) == lower) return &it.value();
  }
  return nullptr;
}

void Reader::Fail(std::string_view key, std::string_view want, const Value& got) {
  if (!error_) error_ = Error(Sprintf("json: veld %q: verwacht %s, kreeg %s", key, want, KindName(got)));
}

Reader& Reader::Text(std::string_view key, std::string& out) {
  const Value* v = Find(key);
  if (v == nullptr || v->is_null()) return *this;
  if (!v->is_string()) {
    Fail(key, "tekst", *v);
    return *this;
  }
  if (owned_ != nullptr) {
    // v lies in *owned_, which this reader may empty.
    out = std::move(const_cast<Value*>(v)->get_ref<std::string&>());
  } else {
    out = v->get<std::string>();
  }
  return *this;
}

// out is not reset here: null or a missing key gives nullopt only if the caller passed it in
// empty.
Reader& Reader::OptionalText(std::string_view key, std::optional<std::string>& out) {
  const Value* v = Find(key);
  if (v == nullptr || v->is_null()) return *this;
  if (!v->is_string()) {
    Fail(key, "tekst", *v);
    return *this;
  }
  out = v->get<std::string>();
  return *this;
}

Reader& Reader::Int(std::string_view key, std::int64_t& out) {
  const Value* v = Find(key);
  if (v == nullptr || v->is_null()) return *this;
  // is_number_integer is also true for unsigned values, and the parser stores non-negative numbers
  // as unsigned. Those take the next branch, where 9223372036854775808 is refused because it is
  // one above INT64_MAX. A float such as 1.0 is refused too.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<std::int64_t>();
  } else if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v->get<std::uint64_t>());
  } else {
    Fail(key, "een geheel getal", *v);
  }
  return *this;
}

Reader& Reader::Bool(std::string_view key, bool& out) {
  const Value* v = Find(key);
  if (v == nullptr || v->is_null()) return *this;
  if (!v->is_boolean()) {
    Fail(key, "boolean", *v);
    return *this;
  }
  out = v->get<bool>();
  return *this;
}

Reader& Reader::Object(std::string_view key, const std::function<void(Reader&)>& read) {
  const Value* v = Find(key);
  if (v == nullptr || v->is_null()) return *this;
  if (!v->is_object()) {
    Fail(key, "object", *v);
    return *this;
  }
  Reader inner(*v);
  read(inner);
  // The inner message is taken over unchanged, without this key; List does add its key.
  if (inner.error_ && !error_) error_ = inner.error_;
  return *this;
}

Reader& Reader::List(std::string_view key, const std::function<void(Reader&)>& read, bool* present) {
  // Cleared before the lookup, so every early return leaves it false.
  if (present != nullptr) *present = false;
  const Value* v = Find(key);
  if (v == nullptr || v->is_null()) return *this;
  if (!v->is_array()) {
    Fail(key, "lijst", *v);
    return *this;
  }
  if (present != nullptr) *present = true;
  // A wrong element leaves its zero value and the others are read all the
  // same; the first fault is kept.
  for (const auto& item : *v) {
    Reader inner(item);
    read(inner);
    if (inner.error_ && !error_) error_ = Error(Sprintf("json: veld %q: %s", key, inner.error_->Message()));
  }
  return *this;
}

Result<void> Reader::Finish() const {
  // The qualifier is needed because the member Fail hides the function of that name in qb.
  if (error_) return qb::Fail(*error_);
  return {};
}

Result<void> Decode(std::string_view text, const std::function<void(Reader&)>& read) {
  auto parsed = Parse(text);
  if (!parsed) return qb::Fail(parsed.error());
  Reader r(std::move(*parsed));
  if (r.ok()) read(r);
  return r.Finish();
}

}  // namespace qb::json
