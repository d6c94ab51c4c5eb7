// gmock matchers for a Result<T>, and but for IsOk for an Error itself:
//
//   IsOk()             holds a value
//   ErrorIs(sentinel)  failed with the sentinel or with an error that wraps
//                      it (errors::Is)
//   HasKind<T>()       failed with an error that carries a payload of type T,
//                      itself or through a cause (errors::As<T>)
//   HasKind<T>(m)      the same, and the payload matches m
//   MessageHas(text)   failed, and the message contains text
//
// A failure shows the error's message (PrintTo below).
#pragma once

#include <gmock/gmock.h>

#include <concepts>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace qb {
namespace test::result_matchers {

template <class R>
concept ResultType = std::derived_from<R, std::expected<typename R::value_type, Error>>;

}  // namespace test::result_matchers

// How gtest shows an error and a result.
inline void PrintTo(const Error& err, std::ostream* os) { *os << "error \"" << err.Message() << "\""; }

template <test::result_matchers::ResultType R>
void PrintTo(const R& result, std::ostream* os) {
  if (!result.has_value()) {
    PrintTo(result.error(), os);
  } else if constexpr (std::is_void_v<typename R::value_type>) {
    *os << "ok";
  } else {
    *os << "ok, " << ::testing::PrintToString(*result);
  }
}

namespace test {
namespace result_matchers {

// The error of a failed result, or nullptr.
template <ResultType R>
const Error* ErrorOf(const R& result) {
  return result.has_value() ? nullptr : &result.error();
}
inline const Error* ErrorOf(const Error& err) { return &err; }

class IsOkMatcher {
 public:
  template <ResultType R>
  bool MatchAndExplain(const R& result, ::testing::MatchResultListener*) const {
    return result.has_value();
  }
  void DescribeTo(std::ostream* os) const { *os << "is ok"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "failed"; }
};

// Holds when the result failed and its error passes the test.
template <class Test>
class ErrorMatcher {
 public:
  explicit ErrorMatcher(Test test) : test_(std::move(test)) {}

  template <class R>
  bool MatchAndExplain(const R& result, ::testing::MatchResultListener* listener) const {
    const Error* err = ErrorOf(result);
    return err != nullptr && test_.Matches(*err, listener);
  }
  void DescribeTo(std::ostream* os) const {
    *os << "is an error that ";
    test_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "isn't an error that ";
    test_.DescribeTo(os);
  }

 private:
  Test test_;
};

class Is {
 public:
  explicit Is(Error sentinel) : sentinel_(std::move(sentinel)) {}
  bool Matches(const Error& err, ::testing::MatchResultListener*) const { return errors::Is(err, sentinel_); }
  void DescribeTo(std::ostream* os) const { *os << "is or wraps the error \"" << sentinel_.Message() << "\""; }

 private:
  Error sentinel_;
};

template <class T>
class Kind {
 public:
  explicit Kind(std::optional<::testing::Matcher<const T&>> payload) : payload_(std::move(payload)) {}
  bool Matches(const Error& err, ::testing::MatchResultListener* listener) const {
    const T* payload = errors::As<T>(err);
    if (payload == nullptr) return false;
    if (!payload_) return true;
    ::testing::StringMatchResultListener inner;
    const bool matched = payload_->MatchAndExplain(*payload, &inner);
    if (!inner.str().empty()) *listener << "with a payload " << inner.str();
    return matched;
  }
  void DescribeTo(std::ostream* os) const {
    *os << "carries a " << ::testing::internal::GetTypeName<T>();
    if (payload_) {
      *os << " that ";
      payload_->DescribeTo(os);
    }
  }

 private:
  std::optional<::testing::Matcher<const T&>> payload_;
};

class Message {
 public:
  explicit Message(std::string text) : text_(std::move(text)) {}
  bool Matches(const Error& err, ::testing::MatchResultListener*) const {
    return err.Message().find(text_) != std::string::npos;
  }
  void DescribeTo(std::ostream* os) const { *os << "has \"" << text_ << "\" in its message"; }

 private:
  std::string text_;
};

template <class Test>
auto Failed(Test test) {
  return ::testing::MakePolymorphicMatcher(ErrorMatcher<Test>(std::move(test)));
}

}  // namespace result_matchers

inline auto IsOk() { return ::testing::MakePolymorphicMatcher(result_matchers::IsOkMatcher()); }

inline auto ErrorIs(const Error& sentinel) { return result_matchers::Failed(result_matchers::Is(sentinel)); }

template <class T>
auto HasKind() {
  return result_matchers::Failed(result_matchers::Kind<T>(std::nullopt));
}
template <class T, class M>
auto HasKind(M payload) {
  return result_matchers::Failed(result_matchers::Kind<T>(::testing::SafeMatcherCast<const T&>(payload)));
}

inline auto MessageHas(std::string text) { return result_matchers::Failed(result_matchers::Message(std::move(text))); }

}  // namespace test
}  // namespace qb
