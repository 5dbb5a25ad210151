#include "reports/request.hpp"

#include "core/url.hpp"

namespace korvel::reports {

Result<platform::HttpRequest> newRequest(const std::string& method, const std::string& path,
                                         std::optional<std::string> body, const std::string& token,
                                         const std::string& deviceID) {
  if (auto parsed = ParseURL(path); !parsed) return Wrapf("parse " + path + ": ", parsed.error());
  platform::HttpRequest request{method, path, {}, std::move(body)};
  request.headers.emplace_back("Authorization", "Bearer " + token);
  if (!deviceID.empty()) request.headers.emplace_back("X-APP-DEVICE", deviceID);
  if (request.body) request.headers.emplace_back("Content-Type", "application/json");
  return request;
}

}  // namespace korvel::reports
