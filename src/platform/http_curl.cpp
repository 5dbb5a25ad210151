#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <optional>

#include "core/strings.hpp"
#include "platform/http.hpp"

namespace korvel::platform {
namespace {

constexpr size_t kMaxReserve = size_t{4} << 30;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One exchange in progress: the answer, what is known of its size, and whom to tell.
struct Exchange {
  CURL* handle = nullptr;
  HttpResponse response;
  std::optional<uint64_t> declaredLength;
  size_t received = 0;
  bool outOfMemory = false;
  const BodyProgress* progress = nullptr;
  const BodySink* sink = nullptr;
  std::optional<bool> streaming;  // decided at the body's first byte, once the status is known
  std::optional<Error> sinkError;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view piece(data, size * count);
  if (!exchange->streaming) {
    long status = 0;
    curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
    exchange->streaming =
        exchange->sink != nullptr && *exchange->sink && status >= 200 && status <= 299;
  }
  if (*exchange->streaming) {
    // Stopping here makes curl give up the transfer; Do then returns the sink's error.
    if (auto st = (*exchange->sink)(piece); !st) {
      exchange->sinkError = st.error();
      return 0;
    }
  } else {
    try {
      exchange->response.body.append(piece);
    } catch (const std::bad_alloc&) {
      exchange->outOfMemory = true;
      return 0;
    }
  }
  exchange->received += piece.size();
  if (exchange->progress != nullptr && *exchange->progress)
    (*exchange->progress)(exchange->received, exchange->declaredLength);
  return piece.size();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  HttpResponse* response = &exchange->response;
  const std::string_view line = Trim(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A new status line (after a redirect or an interim answer) starts the headers over.
    response->headers.clear();
    response->reason.clear();
    const size_t codeStart = line.find(' ');
    if (codeStart != std::string_view::npos) {
      const size_t reasonStart = line.find(' ', codeStart + 1);
      if (reasonStart != std::string_view::npos)
        response->reason = Trim(line.substr(reasonStart + 1));
    }
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    // A large body (a first pull) is read into one buffer sized up front, not grown by copying.
    // The size is only a hint: when that much memory cannot be had, the body grows as it comes.
    if (name.size() == 14 && strncasecmp(name.data(), "Content-Length", 14) == 0) {
      uint64_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc()) {
        exchange->declaredLength = length;
        try {
          const bool streamed = exchange->sink != nullptr && *exchange->sink;
          if (length <= kMaxReserve && !streamed)
            response->body.reserve(static_cast<size_t>(length));
        } catch (const std::bad_alloc&) {
        }
      }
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
    Exchange exchange;
    exchange.handle = handle_;
    exchange.sink = &request.onBody;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    const long limitMs = static_cast<long>(std::max<int64_t>(1, request.timeout.count()));
    if (request.largeAnswer) {
      // A whole data set takes longer than the limit on a slow line: the limit then applies to
      // connecting and to silences, so a transfer that keeps moving is never cut off.
      curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
      curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, std::max(1L, limitMs / 1000));
    } else {
      curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, limitMs);
    }
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(handle_, CURLOPT_PROXY,
                     "");  // direct connections, whatever the environment says
    curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    // One exchange only: the client follows redirects itself, deciding for every hop.
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, OnBody);
    exchange.progress = &request.onBodyProgress;
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &exchange);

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
    if (exchange.sinkError) return std::unexpected(std::move(*exchange.sinkError));
    if (exchange.outOfMemory) {
      const uint64_t received = exchange.response.body.size();
      exchange.response.body = std::string();  // give the memory back before anything else
      if (exchange.declaredLength)
        return std::unexpected(AnswerTooLarge(request, *exchange.declaredLength, true));
      return std::unexpected(AnswerTooLarge(request, received, false));
    }
    if (code != CURLE_OK) {
      const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
      return Fail(request.method + " " + Quote(request.url) + ": " + detail);
    }
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    exchange.response.status = static_cast<int>(status);
    return std::move(exchange.response);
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

std::unique_ptr<HttpClientImp> NewSystemHttpClient() {
  return NewCurlHttpClient();
}

}  // namespace korvel::platform
