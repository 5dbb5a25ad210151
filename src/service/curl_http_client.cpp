#include <curl/curl.h>

#include <strings.h>

#include <charconv>
#include <functional>
#include <mutex>

#include "core/strings.hpp"

#include "service/api_client.hpp"

namespace korvel::service {
namespace {

constexpr long kRequestTimeoutSeconds = 30;
constexpr size_t kMaxReserve = size_t{4} << 30;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodyTarget {
  HttpResponse* response;
  const std::function<void(size_t)>* progress;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<BodyTarget*>(user);
  target->response->body.append(data, size * count);
  if (*target->progress) (*target->progress)(target->response->body.size());
  return size * count;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const std::string_view line = Trim(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A new status line (after a redirect or an interim answer) starts the headers over.
    response->headers.clear();
    response->reason.clear();
    const size_t codeStart = line.find(' ');
    if (codeStart != std::string_view::npos) {
      const size_t reasonStart = line.find(' ', codeStart + 1);
      if (reasonStart != std::string_view::npos) response->reason = Trim(line.substr(reasonStart + 1));
    }
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    // A large body (a first pull) is read into one buffer sized up front, not grown by copying.
    if (name.size() == 14 && strncasecmp(name.data(), "Content-Length", 14) == 0) {
      size_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && length <= kMaxReserve) response->body.reserve(length);
    }
    response->headers.emplace_back(std::string(name), std::string(value));
  }
  return size * count;
}

class CurlHttpClient final : public HttpClientImp {
 public:
  explicit CurlHttpClient(std::string caFile) : caFile_(std::move(caFile)) {
    GlobalInit();
    handle_ = curl_easy_init();
  }
  ~CurlHttpClient() override { curl_easy_cleanup(handle_); }
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Result<HttpResponse> Do(const HttpRequest& request) override {
    if (handle_ == nullptr) return Fail("could not initialise the HTTP client");
    // Reset keeps the connection cache, so polling the same host reuses its connection.
    curl_easy_reset(handle_);
    HttpResponse response;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    if (request.largeAnswer) {
      // A whole data set takes longer than the limit on a slow line: the limit then applies to
      // connecting and to silences, so a transfer that keeps moving is never cut off.
      curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, kRequestTimeoutSeconds);
      curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, kRequestTimeoutSeconds);
    } else {
      curl_easy_setopt(handle_, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    }
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(handle_, CURLOPT_PROXY, "");  // direct connections, whatever the environment says
    curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, OnBody);
    BodyTarget target{&response, &request.onBodyProgress};
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &response);

    if (request.method == "GET") {
      curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const std::string& body = request.body ? *request.body : kEmpty;
    if (request.body || request.method == "POST" || request.method == "PUT") {
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.c_str());
    }

    curl_slist* headers = nullptr;
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
      if (strcasecmp(name.c_str(), "Content-Type") == 0) hasContentType = true;
      // "Name;" is curl's way of sending a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    // No header of curl's own invention: no form content type, no "Expect: 100-continue".
    if (!hasContentType) headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(handle_);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
      const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
      return Fail(request.method + " " + Quote(request.url) + ": " + detail);
    }
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
  }

 private:
  static inline const std::string kEmpty;
  std::string caFile_;
  CURL* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<HttpClientImp> NewCurlHttpClient(std::string caFile) {
  return std::make_unique<CurlHttpClient>(std::move(caFile));
}

std::unique_ptr<HttpClientImp> NewSystemHttpClient() { return NewCurlHttpClient(); }

}  // namespace korvel::service
