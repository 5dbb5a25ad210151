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
#include "platform/http.hpp"
#include "platform/secret_store.hpp"
#include "service/credentials.hpp"

namespace korvel::service {

// Redirects followed for one request before giving up.
inline constexpr int kMaxRedirects = 10;

// The API root: KORVEL_API_BASE_URL when set and not empty, else the service's public API.
const std::string& BaseURL();
inline constexpr const char* kDefaultBaseURL = "https://api.korvel.app/api";

class HttpClientWrapper {
 public:
  HttpClientWrapper(std::unique_ptr<platform::HttpClientImp> client, AuthConfig auth,
                    std::string baseURL);

  // A request for `url`: an address beginning with "https" as it is, anything else as a path
  // under the API root; the service headers are applied.
  Result<platform::HttpRequest> newRequest(std::string_view method, std::string_view url,
                                           std::optional<std::string> body = std::nullopt) const;
  // Sends the request whatever the answer's status; a request with no host goes to the API root.
  // Redirects are followed here, at most kMaxRedirects, all within platform::kRequestTimeout: the
  // service headers go only to addresses under the API root, a body only to the origin it was meant
  // for, and a redirect from https to http is refused.
  Result<platform::HttpResponse> Do(platform::HttpRequest request);
  Result<platform::HttpResponse> Get(std::string_view url);
  // GET of `path`; any status other than 200 is an error carrying the status and the body.
  Result<platform::HttpResponse> Request(std::string_view path);
  // The same for an answer that may be very large: no limit on the whole transfer while bytes
  // keep arriving, the body of the 200 answer handed to `onBody` piece by piece (never held
  // here), and the bytes received so far reported as they come.
  Result<platform::HttpResponse> RequestLarge(std::string_view path, platform::BodySink onBody,
                                              platform::BodyProgress onBodyProgress);

  const AuthConfig& GetAuthConfig() const { return auth_; }
  const std::string& DeviceID() const { return auth_.DeviceID(); }
  void SetAuthConfig(AuthConfig auth) { auth_ = std::move(auth); }
  void SetBaseUrl(std::string url) { baseURL_ = std::move(url); }

  // Stamps the service headers on a request under the API root, and takes them off any other.
  void addBaseHeaders(platform::HttpRequest& request) const;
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
  Result<platform::HttpResponse> Request(std::string_view path, bool largeAnswer,
                                         platform::BodySink onBody,
                                         platform::BodyProgress onBodyProgress);
  std::vector<std::string> Secrets() const;
  std::string RedactUpTo(std::string_view text, size_t limit) const;
  // The request for the hop that `location` points to, or an error when it may not be followed.
  Result<platform::HttpRequest> NextHop(const platform::HttpRequest& current, int status,
                                        std::string_view location, const URL& firstOrigin) const;

  std::unique_ptr<platform::HttpClientImp> client_;
  AuthConfig auth_;
  std::string baseURL_;
};

// A client with the stored credentials; fails only when loading them fails.
Result<HttpClientWrapper> NewClient(platform::SecretStore& store = platform::UserSecretStore());
// A client with the API root and no credentials.
HttpClientWrapper NewClientWithoutCredentials();

}  // namespace korvel::service
