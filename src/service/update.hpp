#pragma once
// The update check: ask the service whether a newer release exists for this system and
// processor, and where to download it.

#include "service/api_client.hpp"

namespace korvel::service {

struct UpdateCheck {
  bool available = false;
  std::string version;
  std::string downloadURL;
  std::string sha256;
};

Result<UpdateCheck> checkForCLIUpdate(HttpClientWrapper& client, const std::string& os,
                                      const std::string& arch);
Result<std::string> resolveUpdateURL(const std::string& metadataURL,
                                     const std::string& downloadURL);

}  // namespace korvel::service
