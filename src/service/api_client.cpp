#include "service/api_client.hpp"

#include <strings.h>

#include "cli/command.hpp"
#include "core/log.hpp"
#include "core/url.hpp"
#include "platform/host.hpp"

namespace korvel::service {
namespace {

bool SameHeaderName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void HttpRequest::SetHeader(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return SameHeaderName(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameHeaderName(key, name)) return value;
  }
  return std::nullopt;
}

std::string HttpResponse::StatusText() const {
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

const std::string& BaseURL() {
  static const std::string base = [] {
    auto env = platform::GetEnv("KORVEL_API_BASE_URL");
    return env && !env->empty() ? *env : std::string(kDefaultBaseURL);
  }();
  return base;
}

HttpClientWrapper::HttpClientWrapper(std::unique_ptr<HttpClientImp> client, AuthConfig auth,
                                     std::string baseURL)
    : client_(std::move(client)), auth_(std::move(auth)), baseURL_(std::move(baseURL)) {}

void HttpClientWrapper::addBaseHeaders(HttpRequest& request) const {
  // Only requests aimed at the API root carry the token: a download link on a storage host
  // must never see it.
  if (request.url.find(baseURL_) == std::string::npos) return;
  if (!auth_.Token.empty()) {
    request.SetHeader("Authorization", "Bearer " + auth_.Token);
    if (!auth_.DeviceID().empty()) request.SetHeader("X-APP-DEVICE", auth_.DeviceID());
  }
  if (request.method == "POST") request.SetHeader("Content-Type", "application/json");
  request.SetHeader("X-Korvel-Client-Version", std::string("cli@") + cli::CLIVersion);
}

Result<HttpRequest> HttpClientWrapper::newRequest(std::string_view method, std::string_view url,
                                                  std::optional<std::string> body) const {
  HttpRequest request;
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

Result<HttpResponse> HttpClientWrapper::Do(HttpRequest request) {
  auto parsed = ParseURL(request.url);
  if (!parsed) return Wrapf("parse " + request.url + ": ", parsed.error());
  if (parsed->host.empty()) {
    const std::string full = baseURL_ + request.url;
    if (auto again = ParseURL(full); !again) return Wrapf("parse " + full + ": ", again.error());
    request.url = full;
  }
  addBaseHeaders(request);
  Log().Debug("", {{"request", request.url}, {"method", request.method}});
  return client_->Do(request);
}

Result<HttpResponse> HttpClientWrapper::Get(std::string_view url) {
  auto request = newRequest("GET", url);
  if (!request) return Wrapf("unable to make GET request. ", request.error());
  return Do(std::move(*request));
}

Result<HttpResponse> HttpClientWrapper::Request(std::string_view path) { return Request(path, false, nullptr); }

Result<HttpResponse> HttpClientWrapper::RequestLarge(std::string_view path,
                                                     std::function<void(size_t received)> onBodyProgress) {
  return Request(path, true, std::move(onBodyProgress));
}

Result<HttpResponse> HttpClientWrapper::Request(std::string_view path, bool largeAnswer,
                                                std::function<void(size_t received)> onBodyProgress) {
  auto request = newRequest("GET", path);
  if (!request) return Wrapf("could not create request: ", request.error());
  request->largeAnswer = largeAnswer;
  request->onBodyProgress = std::move(onBodyProgress);
  auto response = Do(std::move(*request));
  if (!response) return Wrapf("error making request: ", response.error());
  if (response->status != 200) {
    return Fail("request error - received status: " + response->StatusText() +
                ". Message: " + response->body);
  }
  return response;
}

Result<HttpClientWrapper> NewClient(platform::SecretStore& store) {
  auto auth = LoadAuthToken(store);
  if (!auth) return Wrapf("error loading auth token: ", auth.error());
  return HttpClientWrapper(NewSystemHttpClient(), std::move(*auth), BaseURL());
}

HttpClientWrapper NewClientWithoutCredentials() {
  return HttpClientWrapper(NewSystemHttpClient(), AuthConfig{}, BaseURL());
}

}  // namespace korvel::service
