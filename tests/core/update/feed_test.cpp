/*
 * Checks signed feeds without a network: a feed and its signature go from files through CheckFeed
 * as if 0.2.1 were running, and the offer that comes out is held against the installer file by
 * CheckDownload. Refusals are told apart by their message. Below that, CompareVersions and
 * RawSignature are tested on values written out here.
 */
#include "core/update/feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/update/signature.h"
#include "support/result_matchers.h"

namespace qb::update {

std::vector<PublicKey> TestKeys();
std::vector<PublicKey> OtherKeys();

namespace {

using test::IsOk;
using test::MessageHas;
using ::testing::HasSubstr;

std::string read(const std::string& name) {
  std::ifstream in(std::string(QB_FEEDS) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Copying through rdbuf leaves the stream good, while a file that did not open has its fail bit
  // set and is reported by name. The check is not fatal: an ASSERT cannot stand in a function that
  // returns a value, so the caller still gets an empty string.
  EXPECT_TRUE(in.good() || in.eof()) << name;
  return text.str();
}

struct Feed {
  std::string json;
  std::string sig;
};
Feed feed(const std::string& name) { return {read(name + ".json"), read(name + ".json.sig")}; }

// newest stands for a version offered earlier: with 0.2.3 there, the good feed's 0.2.2 is refused
// although it is newer than the running 0.2.1.
Result<Offer> check(const Feed& f, const std::vector<PublicKey>& keys, std::string_view newest = {}) {
  return CheckFeed(f.json, f.sig, keys, "0.2.1", newest);
}

TEST(UpdateFeed, AFeedSignedByABuiltInKeyForANewerVersionIsOffered) {
  auto offer = check(feed("good"), TestKeys());
  ASSERT_THAT(offer, IsOk());
  EXPECT_EQ(offer->Version, "0.2.2");
  EXPECT_EQ(offer->Notes, "Versie 0.2.2");
  EXPECT_EQ(offer->URL, "http://127.0.0.1:1/quillbark-0.2.2-x64.msi");
  // The download that it names, checked as the agent checks it, through the
  // platform's SHA-256.
  const std::string installer = read("installer.bin");
  EXPECT_EQ(offer->Size, static_cast<std::int64_t>(installer.size()));
  auto sha = Sha256Hex(installer);
  ASSERT_THAT(sha, IsOk());
  EXPECT_THAT(CheckDownload(*offer, static_cast<std::int64_t>(installer.size()), *sha), IsOk());
  // A second key, as at a rollover, next to the first.
  std::vector<PublicKey> both = OtherKeys();
  // The key for "good" comes last, so the check has to go on past a key that does not fit. "other"
  // is signed with the key in front.
  both.push_back(TestKeys().front());
  EXPECT_THAT(check(feed("good"), both), IsOk());
  EXPECT_THAT(check(feed("other"), both), IsOk());
}

TEST(UpdateFeed, EveryRefusal) {
  Feed changed = feed("good");
  // One byte of the signed text: 0.2.2 becomes 0.2.3.
  changed.json[changed.json.find("0.2.2") + 4] = '3';
  Feed unsigned_feed = feed("good");
  unsigned_feed.sig = "geen handtekening";
  const struct Case {
    const char* name;
    Feed f;
    std::vector<PublicKey> keys;
    std::string newest;
    const char* refusal;
  } cases[] = {
      {"a changed byte", changed, TestKeys(), "", "de handtekening van de updatefeed klopt niet"},
      {"another key", feed("other"), TestKeys(), "", "de handtekening van de updatefeed klopt niet"},
      {"no signature", unsigned_feed, TestKeys(), "", "de handtekening van de updatefeed klopt niet"},
      {"no key built in", feed("good"), {}, "", "de handtekening van de updatefeed klopt niet"},
      {"an older version", feed("older"), TestKeys(), "", "versie 0.2.0 is niet nieuwer dan deze versie 0.2.1"},
      {"the same version", feed("same"), TestKeys(), "", ""},
      {"a feed older than one seen", feed("good"), TestKeys(), "0.2.3",
       "versie 0.2.2 is ouder dan de eerder aangeboden 0.2.3"},
  };
  // The changed feed names 0.2.3, which is newer than 0.2.1, and is still refused on its
  // signature: a version counts for nothing until the signature holds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto offer = check(c.f, c.keys, c.newest);
    // An empty refusal marks the same version, which gets a message of its own without "update
    // geweigerd: " in front.
    ASSERT_THAT(offer, MessageHas(*c.refusal == '\0' ? std::string("geen update: versie 0.2.1 draait al")
                                                     : std::string("update geweigerd: ") + c.refusal));
    EXPECT_NE(errors::As<Refusal>(offer.error()), nullptr);
  }
}

TEST(UpdateFeed, ADownloadThatIsNotTheOneSigned) {
  auto offer = check(feed("good"), TestKeys());
  ASSERT_THAT(offer, IsOk());
  std::string installer = read("installer.bin");
  // One flipped bit leaves the length at 4096, so the size passes and it is the hash that refuses.
  installer[100] ^= 1;
  const std::int64_t size = static_cast<std::int64_t>(installer.size());
  EXPECT_THAT(CheckDownload(*offer, size, Sha256Hex(installer).value()),
              MessageHas("update geweigerd: de SHA-256 van de download van versie 0.2.2 klopt niet"));
  // With one byte more, both size and hash are wrong; the message shows that the size is reported
  // first.
  EXPECT_THAT(CheckDownload(*offer, size + 1, Sha256Hex(installer + "x").value()),
              MessageHas("de download van versie 0.2.2 heeft 4097 bytes in plaats van 4096"));
}

TEST(UpdateFeed, WhatASignedFeedMustHold) {
  // What the vendor signed is checked too: these come from a feed whose
  // signature verified (the check is the same after it).
  EXPECT_EQ(Sha256Hex("abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Parts compare as numbers, so 0.2.10 is above 0.2.9, and a missing part counts as zero, so 0.2
  // equals 0.2.0. A word, an empty last part or a negative part gives no value instead of an
  // order.
  const struct {
    std::string_view a, b;
    std::optional<int> want;
  } versions[] = {
      {"0.2.10", "0.2.9", 1}, {"0.2.1", "0.2.1", 0}, {"0.2", "0.2.0", 0}, {"1.0.0", "0.99.99", 1},
      {"0.2.1", "0.3", -1},   {"dev", "0.2.1", {}},  {"0.2.", "0.2", {}}, {"0.-1", "0.1", {}},
  };
  for (const auto& v : versions) EXPECT_EQ(CompareVersions(v.a, v.b), v.want) << v.a << " " << v.b;
}

TEST(RawSignature, IntegersOfEveryLength) {
  // Writes a DER sequence of two integers exactly as given, so that wrong ones can be made too.
  // Each length takes one byte, which holds for lengths below 128; the longest body here is 38
  // bytes.
  const auto der = [](std::string r, std::string s) {
    std::string body;
    body += '\x02';
    body += static_cast<char>(r.size());
    body += r;
    body += '\x02';
    body += static_cast<char>(s.size());
    body += s;
    return std::string("\x30", 1) + static_cast<char>(body.size()) + body;
  };
  const std::string high(32, '\x81');
  // A leading zero before a high bit, and a short integer padded on the left.
  auto raw = RawSignature(der(std::string(1, '\0') + high, "\x05"));
  ASSERT_THAT(raw, IsOk());
  // The raw form is 64 bytes, r and then s, 32 each: the 33 bytes of r lose their leading zero,
  // and the single byte of s gets 31 zeros before it.
  EXPECT_EQ(std::string(raw->begin(), raw->begin() + 32), high);
  EXPECT_EQ(std::string(raw->begin() + 32, raw->end()), std::string(31, '\0') + "\x05");
  // In turn: a sequence with one integer, an r that is negative for want of a leading zero, an r
  // of 33 significant bytes, a byte after the sequence, and no input.
  for (const std::string& bad :
       {std::string("\x30\x03\x02\x01\x01", 5), der(high, "\x01"), der(std::string(1, '\x01') + high, "\x01"),
        der("\x01", "\x01") + "x", std::string()}) {
    EXPECT_THAT(RawSignature(bad), MessageHas("geen ECDSA-handtekening")) << bad.size();
  }
}

}  // namespace
}  // namespace qb::update
