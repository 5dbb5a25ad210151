#pragma once
// The report runner's own request builder: it always sends a bearer header, even an empty one,
// and leaves the path for the client's Do to complete with the API root.

#include <optional>
#include <string>

#include "service/api_client.hpp"

namespace korvel::reports {

// The download-link path of a report: "/v1/reports/<id>/download", the identifier as it is.
inline std::string ReportDownload(const std::string& id) {
  return "/v1/reports/" + id + "/download";
}

Result<platform::HttpRequest> newRequest(const std::string& method, const std::string& path,
                                         std::optional<std::string> body, const std::string& token,
                                         const std::string& deviceID);

}  // namespace korvel::reports
