// JSON as the agent writes and reads it. Writing keeps the keys in the order
// they were added, writes <, > and & inside texts as \u003c, \u003e, \u0026 and
// replaces invalid UTF-8. Reading is lenient: a key matches exactly first and
// then without regard to letter case, unknown keys are ignored, null or a
// missing key leaves the zero value, and only a value of the wrong type is an
// error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace qb::json {

using Value = nlohmann::ordered_json;

// Compact text: no blanks, no trailing line feed.
std::string Compact(const Value& v);
// Indented by two blanks per level, one key per line, no trailing line feed.
std::string Indented(const Value& v);

// Parses a whole document. Invalid UTF-8 inside texts is replaced, not refused.
Result<Value> Parse(std::string_view text);

// Reads the members of one object into fields. A value of the wrong type
// leaves its field at the zero value and reading goes on with the others;
// Finish returns the first such error.
class Reader {
 public:
  // obj may be null (every field keeps its zero value); any other non-object
  // is an error.
  explicit Reader(const Value& obj);
  // A reader over a parsed text that nobody else reads: Text moves each text
  // out of it rather than copying it (a job's data can be tens of MiB).
  explicit Reader(Value&& obj);

  Reader& Text(std::string_view key, std::string& out);
  Reader& Int(std::string_view key, std::int64_t& out);
  Reader& Bool(std::string_view key, bool& out);
  // A nested object; read is called with a Reader over it (also for null).
  Reader& Object(std::string_view key, const std::function<void(Reader&)>& read);
  // A list of objects; read is called once per element. present tells whether
  // the member was a list (false for null or missing).
  Reader& List(std::string_view key, const std::function<void(Reader&)>& read, bool* present = nullptr);
  // A nullable text: nullopt for null or missing.
  Reader& OptionalText(std::string_view key, std::optional<std::string>& out);

  // The member itself, matched as every field is; null when it is missing.
  [[nodiscard]] const Value* Raw(std::string_view key) const { return Find(key); }

  [[nodiscard]] Result<void> Finish() const;
  [[nodiscard]] bool ok() const { return !error_.has_value(); }

 private:
  const Value* Find(std::string_view key) const;
  void Fail(std::string_view key, std::string_view want, const Value& got);

  const Value* obj_;
  Value* owned_ = nullptr;  // set when texts may be moved out of obj_
  std::optional<Error> error_;
  std::string prefix_;
};

// Parses text and reads it with read; an empty text is an error, "null" reads
// as all zero values.
Result<void> Decode(std::string_view text, const std::function<void(Reader&)>& read);

}  // namespace qb::json
