// The signed update feed: feed.json with its signature feed.json.sig, two
// static files that the vendor may host anywhere. Only a feed signed by a
// key built into the program, for a version newer than this one, counts;
// the download it names counts only with its size and SHA-256.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qb::update {

// A P-256 public key as its point's two coordinates, X then Y (32 bytes
// each, big-endian).
using PublicKey = std::array<std::uint8_t, 64>;

// What a feed offers.
struct Offer {
  std::string Version;
  std::string Published;
  std::string Notes;
  // The Windows installer: an MSI or the NSIS installer.
  std::string URL;
  std::string SHA256;  // lower-case hexadecimal
  std::int64_t Size = 0;
};

// Compares two versions of dotted numbers ("0.2.10" after "0.2.9"): below,
// at or above zero; nullopt when either is not such a version.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

// The raw r||s form (32 bytes each) of an ECDSA signature in DER, as
// openssl writes it: a SEQUENCE of two INTEGERs, which may carry a leading
// zero byte or be shorter than 32 bytes.
Result<std::array<std::uint8_t, 64>> RawSignature(std::string_view der);

// The kind of an error that refuses a feed or a download (errors::As
// finds it); its message is one Dutch line for the log and the support
// report.
struct Refusal {};

// The offer of a feed: its signature must verify with one of keys, its
// version must be newer than running and than newest (the newest version
// seen before, empty for none), and it must name a download. Every refusal
// is a Refusal.
Result<Offer> CheckFeed(std::string_view feed, std::string_view signature, const std::vector<PublicKey>& keys,
                        std::string_view running, std::string_view newest = {});

// Checks a download against its offer: its size and SHA-256.
Result<void> CheckDownload(const Offer& offer, std::int64_t size, std::string_view sha256);

// The keys built into this program (the CMake option QB_UPDATE_KEYS): none
// in a build without them, which accepts no update.
std::vector<PublicKey> BuiltInKeys();

// The largest installer that a feed may name.
// (what the HTTP layer reads of one answer at most).
inline constexpr std::int64_t kMaxDownload = 64LL * 1024 * 1024;

}  // namespace qb::update
