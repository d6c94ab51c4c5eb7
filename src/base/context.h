// Cancellation: a Context ends when it is cancelled, when its deadline passes
// or when its parent ends. Every blocking call takes one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/format.h"

namespace qb {

// The reasons a context ends with.
const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

class Context;
using CancelFunc = std::function<void()>;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  static Context Background();

  // Whether the context has ended.
  [[nodiscard]] bool Done() const;
  // Why it ended (ErrCanceled or ErrDeadlineExceeded), or nullopt while running.
  [[nodiscard]] std::optional<Error> Err() const;
  // The deadline, when it has one (its own or an ancestor's).
  [[nodiscard]] std::optional<Clock::time_point> Deadline() const;

  // Waits until the context ends or d has passed; true when it ended.
  bool Wait(Duration d) const;
  // Waits until the context ends.
  void WaitDone() const;

  struct State;

  // Calls fn once when the context ends (at once when it already has). The
  // callback runs on the thread that ends the context and must not block.
  // The returned handle unregisters the callback when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Context;
    std::weak_ptr<State> ctx_;
    std::uint64_t id_ = 0;
    void Release();
  };
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);
  friend Context WithoutCancel(const Context& parent);
  std::shared_ptr<State> state_;
};

// A child that ends with its parent or when cancel is called.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also ends when timeout has passed.
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);
// A context that keeps nothing of its parent's ending: it never ends.
Context WithoutCancel(const Context& parent);

// How many deadlines the process's timer still waits for (tests only).
std::size_t PendingDeadlinesForTest();

}  // namespace qb
