#pragma once
// The one client through which every call to the Korvel service goes: it completes relative
// paths with the API root and stamps the service headers on requests aimed at that root only.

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
#include "core/url.hpp"
#include "platform/secret_store.hpp"
#include "service/credentials.hpp"

namespace korvel::service {

// The overall time limit of one request, redirects and reading the answer included.
inline constexpr std::chrono::milliseconds kRequestTimeout{30000};
// Redirects followed for one request before giving up.
inline constexpr int kMaxRedirects = 10;

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // An answer that may run to hundreds of megabytes (a first pull): the time limit then bounds
  // the connection and each silence (no byte for that long), not the whole transfer, and each
  // piece received is reported with the body's size so far.
  bool largeAnswer = false;
  std::function<void(size_t received)> onBodyProgress = nullptr;
  // What one exchange may take, answer included (for a large answer: connecting and each
  // silence); the client sets it to what is left of the request's overall limit.
  std::chrono::milliseconds timeout = kRequestTimeout;

  // Replaces any earlier value of the header (names compare without case).
  void SetHeader(std::string_view name, std::string value);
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
// itself: HttpClientWrapper decides for every hop which headers and which body go along.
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

// The API root: KORVEL_API_BASE_URL when set and not empty, else the service's public API.
const std::string& BaseURL();
inline constexpr const char* kDefaultBaseURL = "https://api.korvel.app/api";

class HttpClientWrapper {
 public:
  HttpClientWrapper(std::unique_ptr<HttpClientImp> client, AuthConfig auth, std::string baseURL);

  // A request for `url`: an address beginning with "https" as it is, anything else as a path
  // under the API root; the service headers are applied.
  Result<HttpRequest> newRequest(std::string_view method, std::string_view url,
                                 std::optional<std::string> body = std::nullopt) const;
  // Sends the request whatever the answer's status; a request with no host goes to the API root.
  // Redirects are followed here, at most kMaxRedirects, all within kRequestTimeout: the service
  // headers go only to addresses under the API root, a body only to the origin it was meant
  // for, and a redirect from https to http is refused.
  Result<HttpResponse> Do(HttpRequest request);
  Result<HttpResponse> Get(std::string_view url);
  // GET of `path`; any status other than 200 is an error carrying the status and the body.
  Result<HttpResponse> Request(std::string_view path);
  // The same for an answer that may be very large: no limit on the whole transfer while bytes
  // keep arriving, and the bytes received so far reported as they come.
  Result<HttpResponse> RequestLarge(std::string_view path, std::function<void(size_t received)> onBodyProgress);

  const AuthConfig& GetAuthConfig() const { return auth_; }
  const std::string& DeviceID() const { return auth_.DeviceID(); }
  void SetAuthConfig(AuthConfig auth) { auth_ = std::move(auth); }
  void SetBaseUrl(std::string url) { baseURL_ = std::move(url); }

  // Stamps the service headers on a request under the API root, and takes them off any other.
  void addBaseHeaders(HttpRequest& request) const;
  // Whether `url` lies under the API root: same scheme, host and port, and a path that begins
  // with the root's path.
  bool UnderAPIRoot(std::string_view url) const;

  // Text from an answer made fit for a message: the token and device identifier replaced by
  // "[REDACTED]" and the text cut to kMaxAnswerTextInMessage bytes, with a note of its full
  // size. Every message built from an answer's body goes through this.
  std::string AnswerText(std::string_view body) const;
  // `text` with the token and device identifier replaced, nothing cut.
  std::string Redact(std::string_view text) const;
  static constexpr size_t kMaxAnswerTextInMessage = 4096;

 private:
  Result<HttpResponse> Request(std::string_view path, bool largeAnswer,
                               std::function<void(size_t received)> onBodyProgress);
  std::vector<std::string> Secrets() const;
  std::string RedactUpTo(std::string_view text, size_t limit) const;
  // The request for the hop that `location` points to, or an error when it may not be followed.
  Result<HttpRequest> NextHop(const HttpRequest& current, int status, std::string_view location,
                              const URL& firstOrigin) const;

  std::unique_ptr<HttpClientImp> client_;
  AuthConfig auth_;
  std::string baseURL_;
};

// A client with the stored credentials; fails only when loading them fails.
Result<HttpClientWrapper> NewClient(platform::SecretStore& store = platform::UserSecretStore());
// A client with the API root and no credentials.
HttpClientWrapper NewClientWithoutCredentials();

}  // namespace korvel::service
