/*
 * Builds errors as shared nodes chained by cause, and searches that chain by node identity.
 */
#include "base/error.h"

namespace qb {

Error::Error(std::string message) : Error(std::move(message), std::nullopt) {}

Error::Error(std::string message, std::optional<Error> cause) {
  // A fresh node each time, so equal messages don't make two errors the same; only copies match.
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  if (cause) node->cause = std::make_shared<const Error>(std::move(*cause));
  node_ = std::move(node);
}

const Error* Error::Cause() const { return node_->cause.get(); }

namespace errors {

bool Is(const Error& err, const Error& target) {
  // Starts at err itself, before its causes.
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->SameAs(target)) return true;
  }
  return false;
}

}  // namespace errors
}  // namespace qb
