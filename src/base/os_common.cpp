// The platform-neutral half of base/os.h.
#include "base/os.h"

namespace qb::os {

std::filesystem::path Path(std::string_view utf8) {
  return {std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size())};
}

std::string PathText(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

const Error& ErrNotExist() {
  static const Error err("file does not exist");
  return err;
}

const Error& ErrPermission() {
  static const Error err("permission denied");
  return err;
}

}  // namespace qb::os
