// What a failure of WinHTTP means, from its error number and the flags of
// its report of a failed secure connection. Neutral code, so that the table
// is tested on every platform; http_client_winhttp_win.cpp checks the
// numbers against the system's headers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/api/http_transport.h"

namespace qb::http::winhttp {

// WinHTTP's error numbers (ERROR_WINHTTP_...).
inline constexpr std::uint32_t kTimeout = 12002;
inline constexpr std::uint32_t kInvalidURL = 12005;
inline constexpr std::uint32_t kUnrecognizedScheme = 12006;
inline constexpr std::uint32_t kNameNotResolved = 12007;
inline constexpr std::uint32_t kCannotConnect = 12029;
inline constexpr std::uint32_t kConnectionError = 12030;
inline constexpr std::uint32_t kSecureCertDateInvalid = 12037;
inline constexpr std::uint32_t kSecureCertCNInvalid = 12038;
inline constexpr std::uint32_t kSecureInvalidCA = 12045;
inline constexpr std::uint32_t kSecureCertRevFailed = 12057;
inline constexpr std::uint32_t kInvalidServerResponse = 12152;
inline constexpr std::uint32_t kSecureChannelError = 12157;
inline constexpr std::uint32_t kSecureInvalidCert = 12169;
inline constexpr std::uint32_t kSecureCertRevoked = 12170;
inline constexpr std::uint32_t kSecureFailure = 12175;
inline constexpr std::uint32_t kSecureCertWrongUsage = 12179;
inline constexpr std::uint32_t kSecureFailureProxy = 12188;
inline constexpr std::uint32_t kHeaderSizeOverflow = 12182;

// The flags of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE
// (WINHTTP_CALLBACK_STATUS_FLAG_...).
inline constexpr std::uint32_t kFlagCertRevFailed = 0x00000001;
inline constexpr std::uint32_t kFlagInvalidCert = 0x00000002;
inline constexpr std::uint32_t kFlagCertRevoked = 0x00000004;
inline constexpr std::uint32_t kFlagInvalidCA = 0x00000008;
inline constexpr std::uint32_t kFlagCertCNInvalid = 0x00000010;
inline constexpr std::uint32_t kFlagCertDateInvalid = 0x00000020;
inline constexpr std::uint32_t kFlagCertWrongUsage = 0x00000040;
inline constexpr std::uint32_t kFlagSecurityChannelError = 0x80000000;

// The kind and detail of a failure with error number code; secure_flags are
// the flags of the secure failure that came before it, 0 without one. A
// certificate flag makes the general secure failure (12175) a fault of the
// certificate. WinHTTP has no error of its own for a refused connection:
// 12029 stands for an unreachable server as well.
TransportError Failure(std::uint32_t code, std::uint32_t secure_flags);

// The system's text with the number, which names the fault whatever the
// language: "Fout in het beveiligde kanaal, WinHTTP 12157". A text without
// one of the system's own ("Windows-fout 12157") has the number already.
std::string Text(std::string_view system_text, std::uint32_t code);

}  // namespace qb::http::winhttp
