#include "service/update.hpp"

#include <iostream>

#include "core/json_read.hpp"
#include "core/strings.hpp"
#include "core/url.hpp"
#include "platform/host.hpp"

namespace korvel::service {
namespace {

constexpr const char* kUpdatesPath = "/korvel-cli/updates";

struct UpdateResponse {
  std::string version;
  bool updateAvailable = false;
  std::string os;
  std::string architecture;
  std::string downloadURL;
  std::string sha256;
};

Result<UpdateResponse> DecodeUpdateResponse(const std::string& body) {
  auto record = JSONRecord::Parse(body);
  if (!record) return std::unexpected(record.error());
  UpdateResponse r;
  // release_date and notes are decoded only to check their type.
  std::string ignored;
  for (auto [key, field] : {std::pair{"version", &r.version}, std::pair{"release_date", &ignored},
                            std::pair{"notes", &ignored}, std::pair{"os", &r.os},
                            std::pair{"architecture", &r.architecture},
                            std::pair{"download_url", &r.downloadURL},
                            std::pair{"sha256", &r.sha256}}) {
    auto value = record->String(key);
    if (!value) return std::unexpected(value.error());
    *field = value->value_or("");
  }
  auto available = record->Bool("update_available");
  if (!available) return std::unexpected(available.error());
  r.updateAvailable = available->value_or(false);
  return r;
}

}  // namespace

std::string UpdateTool::Help() {
  return "\nUSAGE:\n  korvel-cli update\nDESCRIPTION:\n  Check for the latest Korvel CLI release "
         "and show where to download it.\n  Installation remains a manual replacement of the "
         "existing executable.\n";
}

Result<std::string> resolveUpdateURL(const std::string& metadataURL,
                                     const std::string& downloadURL) {
  auto base = ParseURL(metadataURL);
  if (!base) return Wrapf("invalid update metadata URL: ", base.error());
  auto ref = ParseURL(downloadURL);
  if (!ref) return Wrapf("invalid update download URL: ", ref.error());
  return ResolveReference(*base, *ref).ToString();
}

Result<UpdateCheck> checkForCLIUpdate(HttpClientWrapper& client, const std::string& os,
                                      const std::string& arch) {
  const std::string metadataURL =
      std::string(kUpdatesPath) + "?" +
      EncodeQuery({{"os", os}, {"arch", arch}, {"current_version", cli::CLIVersion}});
  auto response = client.Get(metadataURL);
  if (!response) return Wrapf("could not check for CLI updates: ", response.error());
  if (response->status == 404) return UpdateCheck{};
  if (response->status != 200) {
    return Fail("could not check for CLI updates: server returned " + response->StatusText());
  }
  auto update = DecodeUpdateResponse(response->body);
  if (!update) return Wrapf("could not read CLI update response: ", update.error());
  if (!update->updateAvailable) return UpdateCheck{};
  if (update->os != os || update->architecture != arch) {
    return Fail("no CLI release is available for " + os + "/" + arch);
  }
  auto download = resolveUpdateURL(metadataURL, update->downloadURL);
  if (!download) return std::unexpected(download.error());
  return UpdateCheck{true, update->version, *download, update->sha256};
}

Status UpdateTool::Run(const std::vector<std::string>& args) {
  if (!args.empty()) return Fail("update command does not accept arguments");
  auto client = NewClient();
  if (!client) return std::unexpected(client.error());
  auto check = checkForCLIUpdate(*client, platform::BuildOS(), platform::BuildArch());
  if (!check) return std::unexpected(check.error());
  if (!check->available) {
    std::cout << "No updates found.\n";
    return {};
  }
  auto exe = platform::ExecutablePath();
  if (!exe) return Wrapf("could not locate the current executable: ", exe.error());
  // The three texts come from the service: nothing in them may steer the terminal.
  auto shown = [&](const std::string& text) { return TerminalSafe(client->Redact(text)); };
  std::cout << "Korvel CLI " << shown(check->version) << " is available (current version: "
            << cli::CLIVersion << ").\n";
  std::cout << "Download: " << shown(check->downloadURL) << "\n";
  if (!check->sha256.empty()) std::cout << "SHA-256: " << shown(check->sha256) << "\n";
  std::cout << "After downloading, replace the existing executable at: " << *exe << "\n";
  return {};
}

}  // namespace korvel::service
