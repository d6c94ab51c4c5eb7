// The feed's cryptography through Windows' CNG (bcrypt.dll).
#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <cstring>

#include "base/text.h"
#include "core/update/signature.h"

namespace qb::update {
namespace {

constexpr NTSTATUS kSuccess = 0;
// STATUS_INVALID_SIGNATURE, which ntstatus.h has.
constexpr auto kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

// An algorithm provider, closed when it goes out of scope.
class Algorithm {
 public:
  explicit Algorithm(const wchar_t* name) { status_ = BCryptOpenAlgorithmProvider(&alg_, name, nullptr, 0); }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  ~Algorithm() {
    if (alg_ != nullptr) BCryptCloseAlgorithmProvider(alg_, 0);
  }
  [[nodiscard]] bool ok() const { return status_ == kSuccess; }
  [[nodiscard]] BCRYPT_ALG_HANDLE get() const { return alg_; }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  NTSTATUS status_ = kSuccess;
};

// The SHA-256 of data (CreateHash, HashData, FinishHash: every Windows that
// runs the agent has them).
bool sha256(std::string_view data, unsigned char (&digest)[32]) {
  Algorithm alg(BCRYPT_SHA256_ALGORITHM);
  if (!alg.ok()) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(alg.get(), &hash, nullptr, 0, nullptr, 0, 0) != kSuccess) return false;
  bool done = true;
  // In pieces: HashData takes a 32-bit length.
  constexpr std::size_t kPiece = 1 << 30;
  for (std::size_t at = 0; done && at < data.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, data.size() - at);
    done = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + at)), static_cast<ULONG>(n),
                          0) == kSuccess;
  }
  done = done && BCryptFinishHash(hash, digest, sizeof digest, 0) == kSuccess;
  BCryptDestroyHash(hash);
  return done;
}

}  // namespace

Result<bool> VerifyP256(const PublicKey& key, std::string_view message, std::string_view signature) {
  // CNG takes the signature as r||s; a text that is no DER signature is no
  // signature of the key.
  auto raw = RawSignature(signature);
  if (!raw) return false;
  unsigned char digest[32];
  if (!sha256(message, digest)) return Fail(Error("CNG kan de SHA-256 niet berekenen"));
  Algorithm alg(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!alg.ok()) return Fail(Error("CNG kent ECDSA P-256 niet"));
  // The public key blob: its header, then X and Y.
  BCRYPT_ECCKEY_BLOB head{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  unsigned char blob[sizeof head + 64];
  std::memcpy(blob, &head, sizeof head);
  std::memcpy(blob + sizeof head, key.data(), key.size());
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (BCryptImportKeyPair(alg.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob, sizeof blob, 0) != kSuccess) {
    return Fail(Error("de ingebouwde sleutel is geen P-256-sleutel"));
  }
  const NTSTATUS verified =
      BCryptVerifySignature(handle, nullptr, digest, sizeof digest, raw->data(), static_cast<ULONG>(raw->size()), 0);
  BCryptDestroyKey(handle);
  if (verified == kSuccess) return true;
  if (verified == kInvalidSignature) return false;
  return Fail(Error("CNG kan de handtekening niet controleren"));
}

Result<std::string> Sha256Hex(std::string_view data) {
  unsigned char digest[32];
  if (!sha256(data, digest)) return Fail(Error("CNG kan de SHA-256 niet berekenen"));
  return HexLower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace qb::update
