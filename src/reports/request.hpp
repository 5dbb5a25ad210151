#pragma once
// The report runner's own request builder: it always sends a bearer header, even an empty one,
// and leaves the path for the client's Do to complete with the API root.

#include <optional>
#include <string>

#include "service/api_client.hpp"

namespace korvel::reports {

Result<service::HttpRequest> newRequest(const std::string& method, const std::string& path,
                                        std::optional<std::string> body, const std::string& token,
                                        const std::string& deviceID);

}  // namespace korvel::reports
