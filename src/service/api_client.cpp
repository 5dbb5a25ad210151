#include "service/api_client.hpp"

#include <algorithm>

#include "cli/command.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/url.hpp"
#include "platform/host.hpp"

namespace korvel::service {
namespace {

// The headers that carry who we are; they go only to addresses under the API root.
constexpr std::string_view kServiceHeaders[] = {"Authorization", "X-APP-DEVICE",
                                                "X-Korvel-Client-Version"};

// A line break in a header would add headers of its own; no request leaves with one.
Status CheckHeaders(const platform::HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    for (const char c : name + value) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F) {
        return Fail("header " + Quote(name) + " must not contain control characters");
      }
    }
  }
  return {};
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

const std::string& BaseURL() {
  static const std::string base = [] {
    auto env = platform::GetEnv("KORVEL_API_BASE_URL");
    return env && !env->empty() ? *env : std::string(kDefaultBaseURL);
  }();
  return base;
}

HttpClientWrapper::HttpClientWrapper(std::unique_ptr<platform::HttpClientImp> client,
                                     AuthConfig auth, std::string baseURL)
    : client_(std::move(client)), auth_(std::move(auth)), baseURL_(std::move(baseURL)) {}

bool HttpClientWrapper::UnderAPIRoot(std::string_view url) const {
  auto target = ParseURL(url);
  auto root = ParseURL(baseURL_);
  if (!target || !root || !target->hasAuthority || !root->hasAuthority) return false;
  // Compared after resolving dot segments, so "/api/../elsewhere" is not under "/api".
  return SameOrigin(*target, *root) &&
         RemoveDotSegments(target->path).starts_with(RemoveDotSegments(root->path));
}

void HttpClientWrapper::addBaseHeaders(platform::HttpRequest& request) const {
  // Only requests aimed at the API root carry the token: a download link on a storage host, or
  // any other host a redirect points at, must never see it.
  if (!UnderAPIRoot(request.url)) {
    for (std::string_view name : kServiceHeaders) request.RemoveHeader(name);
    return;
  }
  if (!auth_.Token.empty()) {
    request.SetHeader("Authorization", "Bearer " + auth_.Token);
    if (!auth_.DeviceID().empty()) request.SetHeader("X-APP-DEVICE", auth_.DeviceID());
  }
  if (request.method == "POST") request.SetHeader("Content-Type", "application/json");
  request.SetHeader("X-Korvel-Client-Version", std::string("cli@") + cli::CLIVersion);
}

std::vector<std::string> HttpClientWrapper::Secrets() const {
  // The secrets as they may come back in an echo: as sent, inside a JSON string, or in a query.
  // A value of a few characters cannot be told apart from ordinary text (and is no real token
  // or device identifier), so it is left alone rather than cut out of every word.
  constexpr size_t kShortest = 6;
  std::vector<std::string> secrets;
  for (const std::string* secret : {&auth_.Token, &auth_.deviceID}) {
    if (secret->size() < kShortest) continue;
    secrets.push_back(*secret);
    std::string json;
    AppendJSONString(json, *secret);
    json = json.substr(1, json.size() - 2);
    secrets.push_back(json);
    std::string slashes;  // some encoders write "/" as "\/"
    for (const char c : json) slashes += c == '/' ? std::string("\\/") : std::string(1, c);
    secrets.push_back(slashes);
    secrets.push_back(QueryEscape(*secret));
  }
  return secrets;
}

std::string HttpClientWrapper::RedactUpTo(std::string_view text, size_t limit) const {
  const std::vector<std::string> secrets = Secrets();
  std::string out;
  out.reserve(std::min(text.size(), limit));
  // A secret that begins before the limit is matched against the whole text, so one that
  // straddles the cut is replaced whole and no piece of it is left.
  for (size_t i = 0; i < text.size() && i < limit;) {
    size_t matched = 0;
    for (const std::string& secret : secrets) {
      if (secret.size() > matched && text.substr(i, secret.size()) == secret)
        matched = secret.size();
    }
    if (matched > 0) {
      out += "[REDACTED]";
      i += matched;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string HttpClientWrapper::Redact(std::string_view text) const {
  return RedactUpTo(text, text.size());
}

std::string HttpClientWrapper::AnswerText(std::string_view body) const {
  if (body.size() <= kMaxAnswerTextInMessage) return Redact(body);
  size_t cut = kMaxAnswerTextInMessage;
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
    --cut;  // whole characters
  return RedactUpTo(body, cut) + "... (cut; the answer has " + std::to_string(body.size()) +
         " bytes)";
}

Result<platform::HttpRequest> HttpClientWrapper::newRequest(std::string_view method,
                                                            std::string_view url,
                                                            std::optional<std::string> body) const {
  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = url.starts_with("https") ? std::string(url) : baseURL_ + std::string(url);
  request.body = std::move(body);
  if (request.method.empty() ||
      request.method.find_first_of(" \t\r\n()<>@,;:\\\"/[]?={}") != std::string::npos) {
    return Fail("invalid method " + request.method);
  }
  if (auto parsed = ParseURL(request.url); !parsed) {
    return Wrapf("parse " + request.url + ": ", parsed.error());
  }
  addBaseHeaders(request);
  return request;
}

Result<platform::HttpRequest> HttpClientWrapper::NextHop(const platform::HttpRequest& current,
                                                         int status, std::string_view location,
                                                         const URL& firstOrigin) const {
  const std::string where = current.method + " " + Quote(Redact(current.url)) + ": ";
  auto from = ParseURL(current.url);
  auto ref = ParseURL(location);
  if (!from || !ref) {
    return Fail(where + "invalid redirect location " + Quote(Redact(location)));
  }
  URL target = ResolveReference(*from, *ref);
  target.hasFragment = false;
  target.fragment.clear();
  if (target.scheme != "http" && target.scheme != "https") {
    return Fail(where + "refusing a redirect to " + Quote(Redact(target.ToString())));
  }
  if (from->scheme == "https" && target.scheme == "http") {
    return Fail(where + "refusing a redirect from https to http (" +
                Quote(Redact(target.ToString())) + ")");
  }
  platform::HttpRequest next = current;
  next.url = target.ToString();
  // 303, and 301 or 302 after a POST, go on as a GET without the body; 307 and 308 repeat the
  // request as it was.
  const bool becomesGet = (status == 303 && current.method != "GET" && current.method != "HEAD") ||
                          ((status == 301 || status == 302) && current.method == "POST");
  if (becomesGet) {
    next.method = "GET";
    next.body.reset();
    next.RemoveHeader("Content-Type");
  }
  if (next.body && !SameOrigin(target, firstOrigin)) {
    return Fail(where + "refusing to send the request body to another origin (" +
                Quote(Redact(next.url)) + ") on a redirect");
  }
  addBaseHeaders(next);
  return next;
}

Result<platform::HttpResponse> HttpClientWrapper::Do(platform::HttpRequest request) {
  auto parsed = ParseURL(request.url);
  if (!parsed) return Wrapf("parse " + request.url + ": ", parsed.error());
  if (parsed->host.empty()) {
    const std::string full = baseURL_ + request.url;
    auto again = ParseURL(full);
    if (!again) return Wrapf("parse " + full + ": ", again.error());
    request.url = full;
    parsed = std::move(again);
  }
  addBaseHeaders(request);
  const URL firstOrigin = *parsed;
  const auto deadline = std::chrono::steady_clock::now() + platform::kRequestTimeout;
  for (int redirects = 0;; ++redirects) {
    if (auto st = CheckHeaders(request); !st) return std::unexpected(st.error());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return Fail(request.method + " " + Quote(Redact(request.url)) + ": timed out after " +
                  std::to_string(platform::kRequestTimeout.count() / 1000) +
                  " seconds of redirects");
    }
    request.timeout = left;
    Log().Debug("", {{"request", Redact(request.url)}, {"method", request.method}});
    auto response = client_->Do(request);
    if (!response) return response;
    // The reason phrase ends up in messages too.
    response->reason = RedactUpTo(response->reason, 256);
    const auto location = response->Header("Location");
    if (!IsRedirect(response->status) || !location) return response;
    if (redirects == kMaxRedirects) {
      return Fail(request.method + " " + Quote(Redact(request.url)) + ": stopped after " +
                  std::to_string(kMaxRedirects) + " redirects");
    }
    auto next = NextHop(request, response->status, *location, firstOrigin);
    if (!next) return std::unexpected(next.error());
    request = std::move(*next);
  }
}

Result<platform::HttpResponse> HttpClientWrapper::Get(std::string_view url) {
  auto request = newRequest("GET", url);
  if (!request) return Wrapf("unable to make GET request. ", request.error());
  return Do(std::move(*request));
}

Result<platform::HttpResponse> HttpClientWrapper::Request(std::string_view path) {
  return Request(path, false, nullptr, nullptr);
}

Result<platform::HttpResponse> HttpClientWrapper::RequestLarge(
    std::string_view path, platform::BodySink onBody, platform::BodyProgress onBodyProgress) {
  return Request(path, true, std::move(onBody), std::move(onBodyProgress));
}

Result<platform::HttpResponse> HttpClientWrapper::Request(std::string_view path, bool largeAnswer,
                                                          platform::BodySink onBody,
                                                          platform::BodyProgress onBodyProgress) {
  auto request = newRequest("GET", path);
  if (!request) return Wrapf("could not create request: ", request.error());
  request->largeAnswer = largeAnswer;
  request->onBody = std::move(onBody);
  request->onBodyProgress = std::move(onBodyProgress);
  auto response = Do(std::move(*request));
  if (!response) return Wrapf("error making request: ", response.error());
  if (response->status != 200) {
    return Fail("request error - received status: " + response->StatusText() +
                ". Message: " + AnswerText(response->body));
  }
  return response;
}

Result<HttpClientWrapper> NewClient(platform::SecretStore& store) {
  auto auth = LoadAuthToken(store);
  if (!auth) return Wrapf("error loading auth token: ", auth.error());
  return HttpClientWrapper(platform::NewSystemHttpClient(), std::move(*auth), BaseURL());
}

HttpClientWrapper NewClientWithoutCredentials() {
  return HttpClientWrapper(platform::NewSystemHttpClient(), AuthConfig{}, BaseURL());
}

}  // namespace korvel::service
