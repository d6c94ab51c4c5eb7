// The agent's look at the update feed: once at the start and then once a
// day at a minute of its own, so that a fleet does not ask all at once.
// It remembers the newest version that a signed feed offered, and the last
// refusal, for the status and the support report.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/update/feed.h"

namespace qb::http {
class Transport;
}

namespace qb::update {

struct UpdateState {
  std::optional<Offer> offer;  // a newer version from a signed feed
  std::string refusal;         // the last check's refusal, or its failure
  std::optional<std::chrono::system_clock::time_point> checked;
};

struct CheckerOptions {
  // The feed's address at the time of a check; empty: no checks.
  std::function<std::string()> feed;
  std::vector<PublicKey> keys;
  std::string running;  // this program's version
  std::shared_ptr<http::Transport> transport;
  // How long to wait for the next daily check; by default until the
  // checker's own minute of the day comes round again.
  std::function<Duration()> next_wait;
};

// How long from now (local time of day, in minutes and seconds since
// midnight) until minute (0 to 1439) of the day comes round; a whole day
// when it is that minute now.
Duration UntilMinute(std::chrono::seconds since_midnight, int minute);

// The feed's address: the administrator's policy, else the configuration's,
// else the one built in (the CMake option QB_UPDATE_FEED; empty: none).
std::string FeedAddress(const std::optional<std::string>& policy, const std::string& configured);

class Checker {
 public:
  explicit Checker(CheckerOptions options);

  // Checks at once and then every day, until ctx ends.
  void Run(const Context& ctx);
  // One check: fetches the feed and its signature and checks them. A
  // refusal or a failure is logged as one line and kept.
  void CheckNow(const Context& ctx);
  [[nodiscard]] UpdateState State() const;
  // What installs a newer version where this host can (the Windows
  // service); without it a newer version is only shown.
  using Installer = std::function<Result<void>(const Context& ctx, const Offer& offer)>;
  void SetInstaller(Installer install);

 private:
  Result<Offer> fetchAndCheck(const Context& ctx, const std::string& feed);

  const CheckerOptions options_;
  mutable std::mutex mu_;  // guards state_, newest_ and install_
  Installer install_;
  UpdateState state_;
  std::string newest_;  // the newest version offered so far
};

// The feed's two files are small; more is no feed.
inline constexpr std::size_t kMaxFeedBytes = 64 * 1024;

}  // namespace qb::update
