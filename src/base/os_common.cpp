// The platform-neutral half of base/os.h.
#include "base/os.h"

#include <charconv>

namespace qb::os {

std::filesystem::path Path(std::string_view utf8) {
  // The char8_t text tells the path class that the bytes are UTF-8; plain char would be taken in
  // the platform's native narrow encoding.
  return {std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size())};
}

std::string PathText(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// Made on the first call and kept until the program ends, so callers may hold on to the reference.
const Error& ErrNotExist() {
  static const Error err("file does not exist");
  return err;
}

const Error& ErrPermission() {
  static const Error err("permission denied");
  return err;
}

const Error& ErrLocked() {
  static const Error err("file is locked by another process");
  return err;
}

std::optional<std::int64_t> LockHolder(const std::filesystem::path& p) {
  auto text = ReadFile(p);
  if (!text) return std::nullopt;
  std::int64_t pid = 0;
  const char* begin = text->data();
  const char* end = begin + text->size();
  while (end > begin && (end[-1] == '\n' || end[-1] == '\r' || end[-1] == ' ')) --end;
  const auto [stop, ec] = std::from_chars(begin, end, pid);
  // The whole trimmed text must be one positive number: "4711\n" gives 4711, while "47x", "0" and
  // an empty file give nullopt.
  if (ec != std::errc() || stop != end || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace qb::os
