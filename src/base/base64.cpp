#include "base/base64.h"

#include <array>
#include <cstdint>

#include "base/format.h"

namespace qb {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeMap() {
  std::array<std::uint8_t, 256> map{};
  for (auto& v : map) v = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    map[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return map;
}
constexpr std::array<std::uint8_t, 256> kDecodeMap = makeDecodeMap();

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// One group of four characters from si on: the bytes go to out, si moves
// past the group. Returns the fault's position, if any. A final group may
// still add its bytes when text follows its padding (the fault lies behind).
std::optional<std::size_t> decodeGroup(std::string_view src, std::size_t& si, std::string& out, bool& end) {
  std::array<std::uint8_t, 4> buf{};
  std::size_t len = 4;
  std::optional<std::size_t> fault;
  for (std::size_t j = 0; j < 4; ++j) {
    if (si == src.size()) {
      if (j == 0) {
        end = true;
        return std::nullopt;
      }
      return si - j;  // a group cut short: padding is required
    }
    const char in = src[si++];
    const std::uint8_t v = kDecodeMap[static_cast<unsigned char>(in)];
    if (v != kInvalid) {
      buf[j] = v;
      continue;
    }
    if (isLineBreak(in)) {
      --j;
      continue;
    }
    if (in != '=') return si - 1;
    // Padding: valid only as the third and fourth, or the fourth character.
    if (j < 2) return si - 1;
    if (j == 2) {
      while (si < src.size() && isLineBreak(src[si])) ++si;
      if (si == src.size()) return src.size();
      if (src[si] != '=') return si - 1;
      ++si;
    }
    while (si < src.size() && isLineBreak(src[si])) ++si;
    if (si < src.size()) fault = si;  // something follows the padding
    len = j;
    end = true;
    break;
  }
  const std::uint32_t val = (std::uint32_t{buf[0]} << 18) | (std::uint32_t{buf[1]} << 12) |
                            (std::uint32_t{buf[2]} << 6) | std::uint32_t{buf[3]};
  const char bytes[3] = {static_cast<char>(val >> 16), static_cast<char>(val >> 8), static_cast<char>(val)};
  out.append(bytes, len - 1);
  return fault;
}

}  // namespace

std::string Base64Decoded::FaultText() const {
  return Sprintf("illegal base64 data at input byte %d", fault.value_or(0));
}

Base64Decoded DecodeBase64(std::string_view text) {
  Base64Decoded out;
  out.data.reserve(text.size() / 4 * 3);
  std::size_t si = 0;
  bool end = false;
  while (!end) {
    out.fault = decodeGroup(text, si, out.data, end);
    if (out.fault) break;
  }
  return out;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                            std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace qb
