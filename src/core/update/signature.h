// The platform's cryptography for the update feed: CNG on Windows
// (signature_cng_win.cpp), OpenSSL's libcrypto elsewhere
// (signature_openssl.cpp). Nothing here is written by hand.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "core/update/feed.h"

namespace qb::update {

// Whether signature (DER, as openssl writes it) is key's ECDSA P-256
// signature over the SHA-256 of message. An error only when the check
// itself could not run.
Result<bool> VerifyP256(const PublicKey& key, std::string_view message, std::string_view signature);

// The SHA-256 of data in lower-case hexadecimal.
Result<std::string> Sha256Hex(std::string_view data);

}  // namespace qb::update
