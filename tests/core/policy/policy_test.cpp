/*
 * Tests the parts of the policy code that need no registry or policy file. Decoding turns a JSON
 * object into optional settings plus a list of problems: a value that does not fit is left out and
 * reported, while the others still count. A setting without a value leaves its feature allowed.
 * The placeholder in a device name is filled in by a separate step, and the judgement on a policy
 * file's owner and mode is tested as a table of plain numbers.
 */
#include "core/policy/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qb {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The text must be valid JSON, since the parse result is unwrapped without a check; values of the
// wrong type are welcome.
PolicyRead decode(const char* text) { return DecodePolicies(json::Parse(text).value(), "test"); }

TEST(DecodePolicies, ValuesAsGroupPolicyAndAFileWriteThem) {
  // Names in any case; switches as numbers, booleans or texts.
  const PolicyRead read =
      decode(R"({"serverurl":" print.example.nl/ ","ALLOWSIGNOUT":0,"DeviceName":"Kassa %COMPUTERNAME%",)"
             R"("ShowTestPrint":"false","UpdateFeed":"https://updates.example/feed.json","Other":1})");
  // "Other" is no known policy name and is passed over without a problem.
  EXPECT_THAT(read.problems, IsEmpty());
  const Policies& p = read.policies;
  EXPECT_EQ(p.ServerURL, "https://print.example.nl");
  EXPECT_EQ(p.AllowSignOut, false);
  // Decoding leaves the placeholder alone; ExpandDeviceName replaces it.
  EXPECT_EQ(p.DeviceName, "Kassa %COMPUTERNAME%");
  EXPECT_EQ(p.ShowTestPrint, false);
  EXPECT_EQ(p.UpdateFeed, "https://updates.example/feed.json");
  // The settings are named in snake_case here, not by their policy names. Both switches are listed
  // although they are off.
  EXPECT_THAT(p.Managed(),
              ElementsAre("server_url", "allow_sign_out", "device_name", "show_test_print", "update_feed"));
  EXPECT_FALSE(p.SignOutAllowed());
  EXPECT_FALSE(p.TestPrintShown());
}

TEST(DecodePolicies, NothingSetAllowsEverything) {
  // Blank text, empty text and null all mean "not set" and are no errors, so the result equals
  // that of an empty object.
  for (const char* text : {"{}", R"({"ServerURL":"  ","DeviceName":"","AllowSignOut":null})"}) {
    const PolicyRead read = decode(text);
    EXPECT_THAT(read.problems, IsEmpty()) << text;
    EXPECT_EQ(read.policies, Policies{}) << text;
    EXPECT_TRUE(read.policies.SignOutAllowed());
    EXPECT_TRUE(read.policies.TestPrintShown());
  }
}

TEST(DecodePolicies, WhatDoesNotFitIsLeftOutWithTheReason) {
  struct Case {
    const char* text;
    const char* problem;
  } cases[] = {
      {R"({"ServerURL":"ftp://print.example"})", "ServerURL \"ftp://print.example\" is geen http- of https-adres"},
      {R"({"ServerURL":42})", "ServerURL is geen tekst"},
      {R"({"ServerURL":"https://"})", "ServerURL \"https://\" is geen http- of https-adres"},
      {R"({"ServerURL":"https://print example.nl"})", "is geen http- of https-adres"},
      {R"({"ServerURL":"https://https://print.example"})", "is geen http- of https-adres"},
      {R"({"AllowSignOut":"misschien"})", "AllowSignOut is niet 1 of 0 (of true of false) en wordt genegeerd"},
      {R"({"ShowTestPrint":[]})", "ShowTestPrint is niet 1 of 0"},
      {R"({"UpdateFeed":true})", "UpdateFeed is geen tekst"},
      {R"([1,2])", "geen object"},
  };
  for (const Case& c : cases) {
    const PolicyRead read = decode(c.text);
    // One problem per case, so a refused value is not reported twice over.
    ASSERT_THAT(read.problems, SizeIs(1)) << c.text;
    EXPECT_THAT(read.problems[0], HasSubstr(c.problem)) << c.text;
    // The refused value leaves no trace: the policies equal those of an empty object.
    EXPECT_EQ(read.policies, Policies{}) << c.text;
  }
  // The other values still count.
  const PolicyRead mixed = decode(R"({"ServerURL":"gopher://x","AllowSignOut":1,"ServerURL2":"y"})");
  // ServerURL2 does not stand in for the refused ServerURL, because names must match in full.
  EXPECT_EQ(mixed.policies.ServerURL, std::nullopt);
  EXPECT_EQ(mixed.policies.AllowSignOut, true);
  // The scheme in capitals is the same scheme.
  EXPECT_EQ(decode(R"({"ServerURL":"HTTP://kassa.local:8080//"})").policies.ServerURL, "http://kassa.local:8080");
}

TEST(ExpandDeviceName, EveryPlaceholderInAnyCase) {
  EXPECT_EQ(ExpandDeviceName("Kassa %COMPUTERNAME%", "TILL-07"), "Kassa TILL-07");
  // Every occurrence is replaced, in any mix of upper and lower case.
  EXPECT_EQ(ExpandDeviceName("%computername%/%ComputerName%", "pc"), "pc/pc");
  EXPECT_EQ(ExpandDeviceName("Kassa voor", "pc"), "Kassa voor");
  // A loose percent sign and a placeholder without its closing percent sign stay as they are.
  EXPECT_EQ(ExpandDeviceName("50% %COMPUTERNAM", "pc"), "50% %COMPUTERNAM");
}

TEST(PolicyFileDistrust, OnlyARegularFileThatOnlyRootWrites) {
  constexpr std::uint32_t kSelf = 1000;
  struct Case {
    bool regular;
    std::uint32_t owner;
    std::uint32_t mode;
    // A second owner accepted beside root; nullopt means root only.
    std::optional<std::uint32_t> self;
    const char* why;  // empty: trusted
  } cases[] = {
      {true, 0, 0644, std::nullopt, ""},
      {true, 0, 0600, std::nullopt, ""},
      {true, 0, 0664, std::nullopt, "anderen dan de eigenaar"},
      {true, 0, 0646, std::nullopt, "anderen dan de eigenaar"},
      {true, kSelf, 0644, std::nullopt, "niet van root"},
      {true, kSelf, 0644, kSelf, ""},
      {true, kSelf + 1, 0644, kSelf, "niet van root"},
      {false, 0, 0755, std::nullopt, "geen gewoon bestand"},
  };
  // The write bits for group (0020) and others (0002) decide: 0664 has the first and 0646 the
  // second, so both are refused, while 0644 has neither.
  for (const Case& c : cases) {
    const std::string why = PolicyFileDistrust(c.regular, c.owner, c.mode, c.self);
    // An empty reason needs an exact comparison, because HasSubstr with an empty text matches any
    // message.
    if (*c.why == '\0') {
      EXPECT_EQ(why, "") << c.owner << " " << c.mode;
    } else {
      EXPECT_THAT(why, HasSubstr(c.why)) << c.owner << " " << c.mode;
    }
  }
}

}  // namespace
}  // namespace qb
