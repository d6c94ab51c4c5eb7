/*
 * Decides whether a feed, and later the file it names, may count. CheckFeed tries the keys until
 * one verifies, decodes the JSON only then, and tests address, hash, size and version before it
 * hands out an Offer. CheckDownload holds the fetched bytes against that same Offer. No state is
 * kept between calls, so the caller passes in the newest version it has seen.
 */
#include "core/update/feed.h"

#include <charconv>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "core/update/signature.h"

namespace qb::update {
namespace {

Error refusal(std::string text) { return Error::Typed(Refusal{}, "update geweigerd: " + std::move(text)); }

// Strict on purpose: each part must be digits to its very end. "0.2.10" gives {0, 2, 10}, while
// "1..2", "1.2-rc", an empty text and a part past 64 bits give nullopt.
std::optional<std::vector<std::uint64_t>> parts(std::string_view v) {
  std::vector<std::uint64_t> out;
  for (;;) {
    const std::size_t dot = v.find('.');
    const std::string_view part = v.substr(0, dot);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.push_back(n);
    if (dot == std::string_view::npos) return out;
    // After a trailing dot, as in "1.", the view is empty here and the next round refuses it as an
    // empty part.
    v.remove_prefix(dot + 1);
  }
}

// Capitals do not pass, so the caller lowers the text first.
bool hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// One DER INTEGER at in, as 32 bytes big-endian into out.
bool readInteger(std::string_view& in, std::uint8_t* out) {
  if (in.size() < 2 || static_cast<std::uint8_t>(in[0]) != 0x02) return false;
  std::size_t len = static_cast<std::uint8_t>(in[1]);
  // At most 33 bytes: the 32 of a P-256 number and one leading zero.
  if (len == 0 || len > 33 || in.size() < 2 + len) return false;
  std::string_view value = in.substr(2, len);
  // Moves the caller's view past this INTEGER, so that a second call reads the next one.
  in.remove_prefix(2 + len);
  // A positive number: a leading zero only before a high bit.
  if (static_cast<std::uint8_t>(value[0]) & 0x80U) return false;
  if (value.size() == 33) {
    if (value[0] != 0) return false;
    value.remove_prefix(1);
  }
  // Short numbers are filled with zeros on the left: 31 bytes give a pad of 1, so out[0] is 0 and
  // value[0] lands in out[1].
  const std::size_t pad = 32 - value.size();
  for (std::size_t i = 0; i < 32; ++i) out[i] = i < pad ? 0 : static_cast<std::uint8_t>(value[i - pad]);
  return true;
}

}  // namespace

std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
  auto pa = parts(a);
  auto pb = parts(b);
  if (!pa || !pb) return std::nullopt;
  // Missing parts count as zero, so "1.2" equals "1.2.0". The first vector must grow before the
  // second takes over its size; the other way round a longer b would lose its last parts.
  pa->resize(std::max(pa->size(), pb->size()));
  pb->resize(pa->size());
  for (std::size_t i = 0; i < pa->size(); ++i) {
    if ((*pa)[i] != (*pb)[i]) return (*pa)[i] < (*pb)[i] ? -1 : 1;
  }
  return 0;
}

Result<std::array<std::uint8_t, 64>> RawSignature(std::string_view der) {
  std::array<std::uint8_t, 64> raw{};
  const auto bad = [] { return Fail(Error("de handtekening is geen ECDSA-handtekening in DER")); };
  if (der.size() < 2 || static_cast<std::uint8_t>(der[0]) != 0x30) return bad();
  // One length byte is enough: two INTEGERs of at most 2 + 33 bytes make 70, below the 128 where
  // DER needs a longer form.
  const std::size_t len = static_cast<std::uint8_t>(der[1]);
  if (len != der.size() - 2) return bad();
  std::string_view body = der.substr(2);
  // The calls run left to right over the same body: r fills bytes 0 to 31, s fills 32 to 63, and
  // anything left after them is refused.
  if (!readInteger(body, raw.data()) || !readInteger(body, raw.data() + 32) || !body.empty()) return bad();
  return raw;
}

Result<Offer> CheckFeed(std::string_view feed, std::string_view signature, const std::vector<PublicKey>& keys,
                        std::string_view running, std::string_view newest) {
  // The signature first: nothing of an unsigned text is read.
  bool signed_by_key = false;
  std::optional<Error> unchecked;
  for (const PublicKey& key : keys) {
    auto verified = VerifyP256(key, feed, signature);
    if (!verified) {
      // The next key may still check it, as at a rollover.
      unchecked = verified.error();
      continue;
    }
    if (*verified) {
      signed_by_key = true;
      break;
    }
  }
  // An error counts only when no key verified. With an empty key list there is no error either,
  // and the refusal below answers.
  if (!signed_by_key && unchecked) {
    return Fail(refusal(Sprintf("de handtekening is niet te controleren: %v", *unchecked)));
  }
  if (!signed_by_key) {
    return Fail(refusal("de handtekening van de updatefeed klopt niet of is van een onbekende sleutel"));
  }
  Offer offer;
  auto decoded = json::Decode(feed, [&offer](json::Reader& r) {
    r.Text("version", offer.Version).Text("published", offer.Published).Text("notes", offer.Notes);
    r.Object("windows", [&offer](json::Reader& w) {
      w.Text("url", offer.URL).Text("sha256", offer.SHA256).Int("size", offer.Size);
    });
  });
  if (!decoded) return Fail(refusal(Sprintf("de updatefeed is ongeldig: %v", decoded.error())));
  // Must come before hex64, and CheckDownload relies on it too when it compares the hashes as
  // text.
  offer.SHA256 = AsciiLower(offer.SHA256);
  if (!offer.URL.starts_with("https://") && !offer.URL.starts_with("http://")) {
    return Fail(refusal("de updatefeed noemt geen http- of https-adres voor de download"));
  }
  if (!hex64(offer.SHA256)) return Fail(refusal("de updatefeed noemt geen SHA-256 van 64 hexadecimale tekens"));
  if (offer.Size <= 0 || offer.Size > kMaxDownload) {
    return Fail(refusal(Sprintf("de updatefeed noemt een download van %d bytes", offer.Size)));
  }
  const auto newer = CompareVersions(offer.Version, running);
  if (!newer) {
    return Fail(refusal(
        Sprintf("versie %q is geen versienummer van cijfers met punten (deze versie: %q)", offer.Version, running)));
  }
  // The feed of the version that runs is the usual answer: no news.
  if (*newer == 0) {
    // Also a Refusal, but without the "update geweigerd" prefix.
    return Fail(Error::Typed(Refusal{}, Sprintf("geen update: versie %s draait al en is de nieuwste", running)));
  }
  if (*newer < 0) {
    return Fail(refusal(Sprintf("versie %s is niet nieuwer dan deze versie %s", offer.Version, running)));
  }
  // Equal to newest passes, so the same offer can be accepted at each check. With 1.2.0 running
  // and 1.4.0 seen before, 1.3.0 is refused although it is newer than the program. A newest that
  // cannot be parsed refuses nothing.
  if (!newest.empty()) {
    if (auto than_newest = CompareVersions(offer.Version, newest); than_newest && *than_newest < 0) {
      return Fail(
          refusal(Sprintf("versie %s is ouder dan de eerder aangeboden %s (een oude feed)", offer.Version, newest)));
    }
  }
  return offer;
}

Result<void> CheckDownload(const Offer& offer, std::int64_t size, std::string_view sha256) {
  if (size != offer.Size) {
    return Fail(
        refusal(Sprintf("de download van versie %s heeft %d bytes in plaats van %d", offer.Version, size, offer.Size)));
  }
  // Only the argument is lowered here; the offer's hash must already be in lower case.
  if (AsciiLower(sha256) != offer.SHA256) {
    return Fail(refusal(Sprintf("de SHA-256 van de download van versie %s klopt niet", offer.Version)));
  }
  return {};
}

}  // namespace qb::update
