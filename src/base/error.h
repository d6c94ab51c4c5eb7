// Errors as values: a message with an optional cause, and kind tests that walk
// the cause chain.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>

namespace qb {

class Error {
 public:
  // A plain error with this message and no cause.
  explicit Error(std::string message);

  // The full text, the causes' texts included where the message carries them.
  [[nodiscard]] const std::string& Message() const { return node_->message; }
  // The wrapped error, or nullptr.
  [[nodiscard]] const Error* Cause() const;

  // The same error value: sentinels are recognised by identity.
  [[nodiscard]] bool SameAs(const Error& other) const { return node_ == other.node_; }

  // An error that carries a typed payload (APIError and the like); the payload
  // can be found again with errors::As<T> through any wrapping.
  template <class T>
  static Error Typed(T payload, std::string message, std::optional<Error> cause = std::nullopt) {
    Error e(std::move(message), std::move(cause));
    auto node = std::const_pointer_cast<Node>(e.node_);
    node->type = std::type_index(typeid(T));
    node->payload = std::make_shared<const T>(std::move(payload));
    return e;
  }

  Error(std::string message, std::optional<Error> cause);

  [[nodiscard]] const void* PayloadIf(std::type_index type) const {
    return node_->type == type ? node_->payload.get() : nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Error> cause;
    std::type_index type = std::type_index(typeid(void));
    std::shared_ptr<const void> payload;
  };
  std::shared_ptr<const Node> node_;
};

// The value of a call that can fail. It is std::expected with one addition: the
// compiler refuses to let a caller drop it, so a failure cannot pass unseen.
// A deliberate drop says so with a cast to void.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  // From a plain std::expected of the same types.
  Result(Base base) : Base(std::move(base)) {}  // NOLINT(google-explicit-constructor)
};

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

namespace errors {

inline Error New(std::string message) { return Error(std::move(message)); }

// True when err or one of its causes is target itself.
[[nodiscard]] bool Is(const Error& err, const Error& target);

// The payload of type T of err or of its first cause that carries one.
template <class T>
[[nodiscard]] const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const void* p = e->PayloadIf(std::type_index(typeid(T)))) return static_cast<const T*>(p);
  }
  return nullptr;
}

}  // namespace errors
}  // namespace qb
