// The feed's cryptography through OpenSSL's libcrypto.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "base/text.h"
#include "core/update/signature.h"

namespace qb::update {
namespace {

// The DER SubjectPublicKeyInfo of a P-256 key up to its point: the
// algorithm (id-ecPublicKey with prime256v1) and the BIT STRING's head.
constexpr std::uint8_t kSpkiHead[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                      0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

struct FreeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<bool> VerifyP256(const PublicKey& key, std::string_view message, std::string_view signature) {
  std::string spki(reinterpret_cast<const char*>(kSpkiHead), sizeof kSpkiHead);
  spki.push_back('\x04');  // the uncompressed point
  spki.append(reinterpret_cast<const char*>(key.data()), key.size());
  const auto* in = reinterpret_cast<const unsigned char*>(spki.data());
  std::unique_ptr<EVP_PKEY, FreeKey> pkey(d2i_PUBKEY(nullptr, &in, static_cast<long>(spki.size())));
  if (!pkey) return Fail(Error("de ingebouwde sleutel is geen P-256-sleutel"));
  std::unique_ptr<EVP_MD_CTX, FreeContext> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1) {
    return Fail(Error("OpenSSL kan de handtekening niet controleren"));
  }
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // A failed check leaves its reasons on this thread's queue, where the
  // next user of OpenSSL on it (curl) would find them.
  ERR_clear_error();
  return ok == 1;
}

Result<std::string> Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    return Fail(Error("OpenSSL kan de SHA-256 niet berekenen"));
  }
  return HexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace qb::update
