// Standard base64 (the RFC 4648 alphabet with "=" padding). Decoding skips
// carriage returns and line feeds anywhere in the text and reports the exact
// position of the first fault.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

struct Base64Decoded {
  // The bytes of every group decoded before the fault (all of them when
  // there is none).
  std::string data;
  // Where the fault lies in the text, counted in bytes from 0 with line
  // breaks included; nullopt when the text decoded.
  std::optional<std::size_t> fault;

  // "illegal base64 data at input byte N".
  [[nodiscard]] std::string FaultText() const;
};

Base64Decoded DecodeBase64(std::string_view text);

std::string EncodeBase64(std::string_view bytes);

}  // namespace qb
