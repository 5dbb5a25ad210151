#pragma once
// update: ask the service whether a newer release exists for this system and processor, and
// say where to download it. Nothing is downloaded or installed.

#include "cli/command.hpp"
#include "service/api_client.hpp"

namespace korvel::service {

class UpdateTool final : public cli::CLITool {
 public:
  cli::FlagSet Flags() override { return cli::NewFlagSet(*this); }
  std::string Help() override;
  std::string Name() const override { return "update"; }
  Status Run(const std::vector<std::string>& args) override;
  std::string ShortDesc() const override { return "Check for the latest Korvel CLI release"; }
};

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
