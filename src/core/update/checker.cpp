/*
 * Fetches the update feed and its signature, checks them, and keeps the outcome for readers on
 * other threads. Run repeats CheckNow until its context ends; CheckNow fetches, records an offer
 * or a refusal, and then hands a good offer to the installer when one is set. The mutex covers the
 * recorded state, the newest version and the installer, and is released before network, logging
 * and install work, so State never waits for a download.
 */
#include "core/update/checker.h"

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "core/api/http_transport.h"
#include "core/logging/log.h"

namespace qb::update {
namespace {

constexpr Duration kFetchTimeout = std::chrono::seconds(30);
constexpr int kMinutesPerDay = 24 * 60;

Error failed(const Error& cause) { return Errorf("updatefeed niet opgehaald: %w", cause); }

}  // namespace

// Brings the result into (0, 24 h] for a minute within the day: at 23:00 with minute 90, 5400 -
// 82800 = -77400 s, plus a day gives 9000 s. An exact hit waits a full day, so a check does not
// repeat at once.
Duration UntilMinute(std::chrono::seconds since_midnight, int minute) {
  const std::chrono::seconds day = std::chrono::hours(24);
  auto wait = std::chrono::minutes(minute) - since_midnight % day;
  if (wait <= std::chrono::seconds::zero()) wait += day;
  return wait;
}

// A policy that is set wins even when empty, and CheckNow then does nothing.
std::string FeedAddress(const std::optional<std::string>& policy, const std::string& configured) {
  if (policy) return *policy;
  if (!configured.empty()) return configured;
  return QB_UPDATE_FEED;
}

Checker::Checker(CheckerOptions options) : options_(std::move(options)) {}

UpdateState Checker::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

Result<Offer> Checker::fetchAndCheck(const Context& ctx, const std::string& feed) {
  const auto get = [&](const std::string& url) -> Result<std::string> {
    http::Request req{.method = "GET", .url = url, .headers = {}, .body = std::nullopt, .timeout = kFetchTimeout};
    auto resp = http::Send(*options_.transport, ctx, req);
    if (!resp) return Fail(failed(resp.error()));
    if (resp->status != 200)
      return Fail(Errorf("updatefeed niet opgehaald: %s antwoordde HTTP %d", RedactURL(url), resp->status));
    if (resp->body.size() > kMaxFeedBytes) {
      return Fail(Errorf("updatefeed niet opgehaald: %s is groter dan 64 KiB", RedactURL(url)));
    }
    // The body is a member of resp, so without the move it would be copied.
    return std::move(resp->body);
  };
  auto text = get(feed);
  if (!text) return Fail(text.error());
  // feed.json.sig beside feed.json, before any query.
  const std::size_t query = feed.find_first_of("?#");
  auto signature =
      get(query == std::string::npos ? feed + ".sig" : feed.substr(0, query) + ".sig" + feed.substr(query));
  if (!signature) return Fail(signature.error());
  std::string newest;
  {
    std::lock_guard lock(mu_);
    newest = newest_;
  }
  return CheckFeed(*text, *signature, options_.keys, options_.running, newest);
}

void Checker::SetInstaller(Installer install) {
  std::lock_guard lock(mu_);
  install_ = std::move(install);
}

void Checker::CheckNow(const Context& ctx) {
  const std::string feed = options_.feed ? options_.feed() : "";
  if (feed.empty()) return;
  auto offer = fetchAndCheck(ctx, feed);
  // A fetch cut short by the context's end leaves the recorded state as it was.
  if (!offer && ctx.Done()) return;
  std::string line;
  {
    std::lock_guard lock(mu_);
    state_.checked = std::chrono::system_clock::now();
    if (offer) {
      // The same version found again each day is logged once; refusals are logged each time.
      const bool news = !state_.offer || state_.offer->Version != offer->Version;
      state_.offer = *offer;
      state_.refusal.clear();
      newest_ = offer->Version;
      if (news) line = Sprintf("nieuwe versie %s beschikbaar", offer->Version);
    } else {
      // A refusal keeps an earlier offer: the feed that was checked before
      // is still as good as it was.
      state_.refusal = offer.error().Message();
      line = state_.refusal;
    }
  }
  if (!line.empty()) Logf("%s", line);
  Installer install;
  {
    std::lock_guard lock(mu_);
    install = install_;
  }
  // Not tied to news: an install that failed is tried again at the next good check.
  if (!offer || !install) return;
  if (auto installed = install(ctx, *offer); !installed && !ctx.Done()) {
    {
      std::lock_guard lock(mu_);
      state_.refusal = installed.error().Message();
    }
    Logf("%s", installed.error().Message());
  }
}

void Checker::Run(const Context& ctx) {
  const auto next_wait = options_.next_wait ? options_.next_wait : [] {
    // Drawn once per process, so later checks keep the same local minute. Bytes 0x05 0xA1 make
    // 1441, which gives minute 1; without random bytes it is 0.
    static const int minute = [] {
      auto bytes = os::RandomBytes(2);
      const unsigned n = bytes && bytes->size() == 2
                             ? static_cast<unsigned>(static_cast<unsigned char>((*bytes)[0])) << 8U |
                                   static_cast<unsigned char>((*bytes)[1])
                             : 0U;
      return static_cast<int>(n % kMinutesPerDay);
    }();
    const LocalTime now = ToLocalTime(std::chrono::system_clock::now());
    return UntilMinute(
        std::chrono::hours(now.hour) + std::chrono::minutes(now.minute) + std::chrono::seconds(now.second), minute);
  };
  for (;;) {
    CheckNow(ctx);
    if (ctx.Wait(next_wait())) return;
  }
}

}  // namespace qb::update
