// Linux: the policies are /etc/quillbark/policy.json, a file that only root
// may write. A file that someone else could have written is not read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/format.h"
#include "core/policy/policy.h"
#include "core/policy/policy_location.h"

namespace qb {
namespace {

constexpr const char* kPolicyFile = "/etc/quillbark/policy.json";
// A policy file holds a handful of settings.
constexpr std::size_t kMaxSize = 64 * 1024;

}  // namespace

std::string PolicyLocation() { return policy_detail::LocationForTests().value_or(kPolicyFile); }

PolicyRead ReadMachinePolicies() {
  const auto for_tests = policy_detail::LocationForTests();
  const std::string path = for_tests.value_or(kPolicyFile);
  PolicyRead read;
  const auto ignored = [&read, &path](const std::string& why) {
    read.problems.push_back(Sprintf("beheerbeleid %s genegeerd: %s", path, why));
    return read;
  };
  const std::optional<std::uint32_t> self = for_tests ? std::optional<std::uint32_t>(::getuid()) : std::nullopt;
  // Its folder first: whoever may change the folder may take the file
  // away, and every policy with it.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
  const int dir = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW);
  if (dir < 0) {
    const int error = errno;
    if (error == ENOENT) return read;
    if (error == ELOOP || error == ENOTDIR) return ignored("de map " + folder + " is een koppeling of geen map");
    return ignored(std::strerror(error));
  }
  struct stat dst {};
  if (::fstat(dir, &dst) != 0 || (dst.st_uid != 0 && dst.st_uid != self) || (dst.st_mode & 022U) != 0) {
    ::close(dir);
    return ignored("de map " + folder + " is niet van root, of anderen dan de eigenaar kunnen haar wijzigen");
  }
  // Not through a link: the file itself is checked and read.
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  ::close(dir);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return read;
    if (error == ELOOP) return ignored("het is een koppeling");
    return ignored(std::strerror(error));
  }
  struct stat st {};
  std::string text;
  std::string distrust;
  if (::fstat(fd, &st) != 0) {
    distrust = std::strerror(errno);
  } else {
    distrust = PolicyFileDistrust(S_ISREG(st.st_mode), st.st_uid, st.st_mode, self);
  }
  if (distrust.empty()) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        distrust = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > kMaxSize) {
        distrust = "het bestand is groter dan 64 KiB";
        break;
      }
    }
  }
  ::close(fd);
  if (!distrust.empty()) return ignored(distrust);
  auto parsed = json::Parse(text);
  if (!parsed) return ignored(Sprintf("geen geldige JSON: %v", parsed.error()));
  return DecodePolicies(*parsed, path);
}

}  // namespace qb
