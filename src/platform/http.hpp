#pragma once
// One HTTP exchange through the system's transport (libcurl on Linux, WinHTTP on Windows): the
// request and answer as plain values, and the transport's interface.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace korvel::platform {

// Hears the bytes of an answer's body received so far, and its size when the answer declared one
// (Content-Length).
using BodyProgress = std::function<void(size_t received, std::optional<uint64_t> total)>;

// Takes the body of a successful (2xx) answer piece by piece as it arrives, in place of
// HttpResponse::body, so that an answer larger than memory can be read. An error it returns
// ends the exchange, and the transport returns that error as it is.
using BodySink = std::function<Status(std::string_view piece)>;

// The overall time limit of one request, redirects and reading the answer included.
inline constexpr std::chrono::milliseconds kRequestTimeout{30000};
struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // An answer that may run to hundreds of megabytes (a first pull): the time limit then bounds
  // the connection and each silence (no byte for that long), not the whole transfer, and each
  // piece received is reported with the body's size so far and the size declared.
  bool largeAnswer = false;
  BodyProgress onBodyProgress = nullptr;
  // When set, the body of a 2xx answer goes here and HttpResponse::body stays empty; the body
  // of any other answer (an error, a redirect) is kept in HttpResponse::body as usual.
  BodySink onBody = nullptr;
  // What one exchange may take, answer included (for a large answer: connecting and each
  // silence); the client sets it to what is left of the request's overall limit.
  std::chrono::milliseconds timeout = kRequestTimeout;

  // Replaces any earlier value of the header (names compare without case).
  void SetHeader(std::string_view name, std::string value);
  void RemoveHeader(std::string_view name);
  // The header's value, or nullopt when it is not set.
  std::optional<std::string> Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // the reason phrase of the status line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // "404 Not Found"
  std::string StatusText() const;
  // The header's value, or nullopt when it is not set (names compare without case).
  std::optional<std::string> Header(std::string_view name) const;
};

// The underlying HTTP transport: one exchange per call. It sends the request exactly as given
// (method, address, headers, body) within `request.timeout`, verifying certificates, with no
// proxy and HTTP/1.1, and returns the answer whatever its status. It never follows a redirect
// itself: the service client decides for every hop which headers and which body go along.
// When the answer's body does not fit in memory it fails with AnswerTooLarge.
class HttpClientImp {
 public:
  virtual ~HttpClientImp() = default;
  virtual Result<HttpResponse> Do(const HttpRequest& request) = 0;
};

// The transports' error for a body that does not fit in memory: `bytes` is its declared length,
// or (with `declared` false) what had arrived when memory ran out.
Error AnswerTooLarge(const HttpRequest& request, uint64_t bytes, bool declared);

// libcurl with certificate verification, no proxy from the environment, and HTTP/1.1.
// `caFile`, when given, replaces the system's trusted certificates (tests use it to trust their
// own TLS service double).
std::unique_ptr<HttpClientImp> NewCurlHttpClient(std::string caFile = "");
// The system's transport: libcurl on Linux, WinHTTP on Windows.
std::unique_ptr<HttpClientImp> NewSystemHttpClient();

}  // namespace korvel::platform
