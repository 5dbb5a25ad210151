#include "platform/settings_folder.hpp"

#include "platform/files.hpp"
#include "platform/host.hpp"

namespace korvel::platform {

Result<std::string> AuthDirPath() {
  auto home = HomeDir();
  if (!home) return Wrapf("could not resolve user home directory: ", home.error());
  return *home + "/.korvel-cli";
}

Status MakeAuthDir() {
  auto dir = AuthDirPath();
  if (!dir) return std::unexpected(dir.error());
  if (auto st = MakePrivateDir(*dir); !st) {
    return Wrapf("could not create auth directory: ", st.error());
  }
  return {};
}

Result<std::string> SettingsFilePath(const std::string& fileName) {
  auto dir = AuthDirPath();
  if (!dir) return dir;
  return *dir + "/" + fileName;
}

}  // namespace korvel::platform
