#include "core/error.hpp"

namespace korvel {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr})) {}

Error::Error(std::string message, Error cause)
    : node_(std::make_shared<const Node>(
          Node{std::move(message), std::make_unique<Error>(std::move(cause))})) {}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  return Error(std::string(prefix) + cause.message(), cause);
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

const Error& ErrEOF() {
  static const Error eof("EOF");
  return eof;
}

}  // namespace korvel
