#include "platform/http.hpp"

#include <algorithm>

#include "core/strings.hpp"

namespace korvel::platform {
namespace {

bool SameHeaderName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLowerASCII(a) == ToLowerASCII(b);
}

std::optional<std::string> FindHeader(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (SameHeaderName(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace

void HttpRequest::RemoveHeader(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return SameHeaderName(h.first, name); });
}

void HttpRequest::SetHeader(std::string_view name, std::string value) {
  RemoveHeader(name);
  headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  return FindHeader(headers, name);
}

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  return FindHeader(headers, name);
}

std::string HttpResponse::StatusText() const {
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

Error AnswerTooLarge(const HttpRequest& request, uint64_t bytes, bool declared) {
  return Error(request.method + " " + Quote(request.url) + ": the answer of " +
               (declared ? "" : "more than ") + std::to_string(bytes) +
               " bytes does not fit in memory");
}

}  // namespace korvel::platform
