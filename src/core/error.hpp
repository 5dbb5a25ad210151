#pragma once
// Failures are values: an Error carries its message, the wrapped cause and an identity, so
// "could not read X: <cause>" chains read as the user sees them and sentinels stay comparable.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace korvel {

class Error {
 public:
  // A new error with its own identity; also how sentinels are made.
  explicit Error(std::string message);
  // An error whose message is written by the caller and that keeps `cause` attached.
  Error(std::string message, Error cause);

  // The message "prefix" followed by the cause's text, the cause staying attached (Go's %w at
  // the end of a format).
  static Error Wrap(std::string_view prefix, const Error& cause);

  const std::string& message() const { return node_->message; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }
  // True when this error or any error it wraps is `target` (same identity, not same text).
  bool Is(const Error& target) const;

 private:
  struct Node {
    std::string message;
    std::unique_ptr<Error> cause;
  };
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(const Error& err) {
  return std::unexpected(err);
}
inline std::unexpected<Error> Wrapf(std::string_view prefix, const Error& cause) {
  return std::unexpected(Error::Wrap(prefix, cause));
}

// The end of an input stream, compared by identity like Go's io.EOF.
const Error& ErrEOF();

}  // namespace korvel
