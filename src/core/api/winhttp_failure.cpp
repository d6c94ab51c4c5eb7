/*
 * Two functions of their arguments alone, sharing no state: one sorts a WinHTTP error number into
 * the neutral kind and detail, the other joins that number to the system's text.
 */
#include "core/api/winhttp_failure.h"

namespace qb::http::winhttp {

TransportError Failure(std::uint32_t code, std::uint32_t secure_flags) {
  using K = TransportError::Kind;
  using D = TransportError::Detail;
  // The seven certificate flags, 0x7F together; kFlagSecurityChannelError is not among them. So
  // 12175 with 0x10 gives kCertificate, while 12175 with 0x80000000 masks to 0 and gives kNone.
  constexpr std::uint32_t kCertificateFlags = kFlagCertRevFailed | kFlagInvalidCert | kFlagCertRevoked |
                                              kFlagInvalidCA | kFlagCertCNInvalid | kFlagCertDateInvalid |
                                              kFlagCertWrongUsage;
  switch (code) {
    case kInvalidURL:
    case kUnrecognizedScheme:
      return {.kind = K::kBadRequest, .detail = D::kNone};
    case kNameNotResolved:
      return {.kind = K::kResolve, .detail = D::kNone};
    case kCannotConnect:
      return {.kind = K::kConnect, .detail = D::kNone};
    case kTimeout:
      return {.kind = K::kTimeout, .detail = D::kNone};
    // These numbers name the certificate themselves, so secure_flags is not consulted.
    case kSecureCertDateInvalid:
    case kSecureCertCNInvalid:
    case kSecureInvalidCA:
    case kSecureCertRevFailed:
    case kSecureInvalidCert:
    case kSecureCertRevoked:
    case kSecureCertWrongUsage:
      return {.kind = K::kTls, .detail = D::kCertificate};
    case kSecureChannelError:
    case kSecureFailure:
    case kSecureFailureProxy:
      return {.kind = K::kTls, .detail = (secure_flags & kCertificateFlags) != 0 ? D::kCertificate : D::kNone};
    case kConnectionError:
      return {.kind = K::kOther, .detail = D::kDropped};
    case kInvalidServerResponse:
    case kHeaderSizeOverflow:
      return {.kind = K::kOther, .detail = D::kBadAnswer};
    default:
      return {.kind = K::kOther, .detail = D::kNone};
  }
}

std::string Text(std::string_view system_text, std::uint32_t code) {
  const std::string number = std::to_string(code);
  // Compared as a whole: "Windows-fout 12157" with code 12157 comes back unchanged, and any other
  // text gets the number appended.
  if (system_text == "Windows-fout " + number) return std::string(system_text);
  return std::string(system_text) + ", WinHTTP " + number;
}

}  // namespace qb::http::winhttp
