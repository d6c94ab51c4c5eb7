/*
 * Runs the update checker against a fake server that serves a feed and its signature from the
 * files under QB_FEEDS. Each such test puts replies on the server, makes a checker that runs as
 * 0.2.1, calls CheckNow and then reads the State and the captured log. FeedAddress and UntilMinute
 * are tested on plain values.
 */
#include "core/update/checker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/api/http_transport.h"
#include "support/fake_print_server.h"
#include "support/log_capture.h"

namespace qb::update {

std::vector<PublicKey> TestKeys();

namespace {

using test::FakePrintServer;
using test::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string read(const std::string& name) {
  std::ifstream in(std::string(QB_FEEDS) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class CheckerTest : public ::testing::Test {
 protected:
  // The signature sits at the feed's path plus ".sig". A second call swaps both under the same
  // address, so a checker made earlier meets the other feed at its next check.
  void Serve(const std::string& name) {
    server_.Handle("/feed.json", Reply(200, read(name + ".json")));
    server_.Handle("/feed.json.sig", Reply(200, read(name + ".json.sig")));
  }
  // The function in the options owns a copy of the address, so it stays valid after this call
  // returns.
  Checker Make(std::string feed) {
    return Checker(CheckerOptions{.feed = [feed] { return feed; },
                                  .keys = TestKeys(),
                                  .running = "0.2.1",
                                  .transport = http::NewTransport(),
                                  .next_wait = nullptr});
  }

  FakePrintServer server_;
  test::LogCapture log_;
  Context ctx_ = Context::Background();
};

TEST_F(CheckerTest, ASignedNewerVersionIsKeptAndToldOnce) {
  Serve("good");
  Checker checker = Make(server_.URL() + "/feed.json");
  checker.CheckNow(ctx_);
  checker.CheckNow(ctx_);
  const UpdateState state = checker.State();
  ASSERT_TRUE(state.offer);
  EXPECT_EQ(state.offer->Version, "0.2.2");
  EXPECT_EQ(state.refusal, "");
  EXPECT_TRUE(state.checked);
  // Two checks found the same offer; ElementsAre with one element fails if the second check logs
  // it again.
  EXPECT_THAT(test::LogCapture::Messages(), ElementsAre("nieuwe versie 0.2.2 beschikbaar"));
  // A later refusal keeps what the signed feed offered, and says why.
  Serve("other");
  checker.CheckNow(ctx_);
  EXPECT_EQ(checker.State().offer->Version, "0.2.2");
  EXPECT_THAT(checker.State().refusal, HasSubstr("update geweigerd: de handtekening"));
}

TEST_F(CheckerTest, RefusalsAndFailuresAreOneLineEach) {
  const struct {
    const char* name;
    std::function<void()> serve;
    const char* line;
  } cases[] = {
      {"another key", [this] { Serve("other"); }, "update geweigerd: de handtekening van de updatefeed klopt niet"},
      {"an older version", [this] { Serve("older"); }, "update geweigerd: versie 0.2.0 is niet nieuwer"},
      {"no feed there", [this] { server_.Handle("/feed.json", Reply(404, "")); }, "updatefeed niet opgehaald: "},
      {"a feed too large", [this] { server_.Handle("/feed.json", Reply(200, std::string(kMaxFeedBytes + 1, ' '))); },
       "is groter dan 64 KiB"},
  };
  // The cases share one server: the last two replace the feed and leave the signature of "older"
  // in place, so it is the feed's own reply that they test. The body that is too large is one byte
  // over kMaxFeedBytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    c.serve();
    Checker checker = Make(server_.URL() + "/feed.json");
    checker.CheckNow(ctx_);
    EXPECT_FALSE(checker.State().offer);
    EXPECT_THAT(checker.State().refusal, HasSubstr(c.line));
    ASSERT_EQ(test::LogCapture::Messages().size(), 1U);
    EXPECT_EQ(test::LogCapture::Messages()[0], checker.State().refusal);
  }
}

TEST_F(CheckerTest, WithoutAFeedNothingIsAsked) {
  Checker checker = Make("");
  checker.CheckNow(ctx_);
  EXPECT_THAT(server_.Requests(), IsEmpty());
  EXPECT_FALSE(checker.State().checked);
  // The policy first, then the configuration; no address is built in here.
  EXPECT_EQ(FeedAddress(std::string("https://beleid/feed.json"), "https://config/feed.json"),
            "https://beleid/feed.json");
  EXPECT_EQ(FeedAddress(std::nullopt, "https://config/feed.json"), "https://config/feed.json");
  EXPECT_EQ(FeedAddress(std::nullopt, ""), "");
}

TEST(UntilMinute, TheNextTimeThatMinuteComes) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  // The minute counts from midnight: 9 * 60 + 30 = 570 is 09:30, half an hour after 09:00.
  EXPECT_EQ(UntilMinute(hours(9), 9 * 60 + 30), minutes(30));
  EXPECT_EQ(UntilMinute(hours(10), 9 * 60 + 30), hours(23) + minutes(30));
  // Exactly on the minute the answer is a whole day and not zero, so a caller that waits this long
  // does not fire twice in a row.
  EXPECT_EQ(UntilMinute(hours(9) + minutes(30), 9 * 60 + 30), hours(24));
  EXPECT_EQ(UntilMinute(hours(23) + minutes(59) + seconds(30), 0), seconds(30));
}

}  // namespace
}  // namespace qb::update
