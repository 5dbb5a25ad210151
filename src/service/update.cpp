#include "service/update.hpp"

#include "cli/command.hpp"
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
  for (auto [key, field] :
       {std::pair{"version", &r.version}, std::pair{"release_date", &ignored},
        std::pair{"notes", &ignored}, std::pair{"os", &r.os},
        std::pair{"architecture", &r.architecture}, std::pair{"download_url", &r.downloadURL},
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

}  // namespace korvel::service
