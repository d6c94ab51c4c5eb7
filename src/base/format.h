// printf-style formatting with the agent's placeholders:
//   %s a text (or any value's usual form), %d a whole number, %v a value's usual
//   form (an error's message, a duration as 1s or 1m0s), %q a quoted text,
//   %x a number in lower-case hexadecimal, %w an error's message (Errorf keeps
//   that error as the cause), %% a percent sign. A '0' flag and a width may
//   stand before d and x ("%02d").
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb {

using Duration = std::chrono::nanoseconds;

class FmtArg {
 public:
  enum class Kind { kText, kInt, kUint, kBool, kError, kDuration };

  explicit FmtArg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  explicit FmtArg(const std::string& s) : kind_(Kind::kText), text_(s) {}
  explicit FmtArg(const char* s) : kind_(Kind::kText), text_(s) {}
  explicit FmtArg(bool b) : kind_(Kind::kBool), int_(b ? 1 : 0) {}
  template <std::signed_integral T>
  explicit FmtArg(T v) : kind_(Kind::kInt), int_(v) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) explicit FmtArg(T v) : kind_(Kind::kUint), uint_(v) {}
  explicit FmtArg(const Error& e) : kind_(Kind::kError), error_(&e) {}
  template <class Rep, class Period>
  explicit FmtArg(std::chrono::duration<Rep, Period> d)
      : kind_(Kind::kDuration), int_(std::chrono::duration_cast<Duration>(d).count()) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string_view text() const { return text_; }
  [[nodiscard]] std::int64_t int_value() const { return int_; }
  [[nodiscard]] std::uint64_t uint_value() const { return uint_; }
  [[nodiscard]] const Error* error() const { return error_; }

 private:
  Kind kind_;
  std::string_view text_;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  const Error* error_ = nullptr;
};

// Formats; when wrapped is not null it receives the error of the first %w.
std::string FormatArgs(std::string_view format, const FmtArg* args, std::size_t count, const Error** wrapped);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const std::array<FmtArg, sizeof...(Args)> list{FmtArg(args)...};
  return FormatArgs(format, list.data(), list.size(), nullptr);
}

// Like Sprintf, and the error at the first %w becomes the new error's cause.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const std::array<FmtArg, sizeof...(Args)> list{FmtArg(args)...};
  const Error* cause = nullptr;
  std::string message = FormatArgs(format, list.data(), list.size(), &cause);
  if (cause != nullptr) return Error(std::move(message), *cause);
  return Error(std::move(message));
}

}  // namespace qb
