// The base64 decoder against a plain reference decoder written here: the
// same bytes, the same fault position. And whatever is encoded decodes back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"

namespace {

int value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The text without its line breaks, each remaining character with its
// position in the text; then groups of four, where "=" may close the last
// group as its third and fourth or as its fourth character. A fault in a
// group cut short by the end lies at the text's length minus the group's
// characters; padding that is not followed by a second "=" lies one before
// the character after it (as the decoder under test counts it).
qb::Base64Decoded reference(std::string_view text) {
  std::vector<std::pair<char, std::size_t>> s;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') s.emplace_back(text[i], i);
  }
  qb::Base64Decoded out;
  std::size_t k = 0;
  while (k < s.size()) {
    std::array<int, 4> v{};
    std::size_t len = 4;
    for (std::size_t j = 0; j < 4; ++j) {
      if (k + j == s.size()) {
        out.fault = text.size() - j;
        return out;
      }
      const char c = s[k + j].first;
      if (value(c) >= 0) {
        v[j] = value(c);
        continue;
      }
      if (c != '=' || j < 2) {
        out.fault = s[k + j].second;
        return out;
      }
      std::size_t next = k + j + 1;
      if (j == 2) {
        if (next == s.size()) {
          out.fault = text.size();
          return out;
        }
        if (s[next].first != '=') {
          out.fault = s[next].second - 1;
          return out;
        }
        ++next;
      }
      len = j;
      if (next < s.size()) out.fault = s[next].second;
      k = s.size();  // nothing is decoded after the padding
      break;
    }
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    const char bytes[3] = {static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    out.data.append(bytes, len - 1);
    if (len == 4) k += 4;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qb::Base64Decoded got = qb::DecodeBase64(text);
  const qb::Base64Decoded want = reference(text);
  if (got.fault != want.fault || got.data != want.data) std::abort();
  const qb::Base64Decoded back = qb::DecodeBase64(qb::EncodeBase64(text));
  if (back.fault || back.data != text) std::abort();
  return 0;
}
