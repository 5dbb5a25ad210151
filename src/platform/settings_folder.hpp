#pragma once
// The private settings folder `.korvel-cli` in the user's home folder: the token's marker, the
// device registration and every database's settings live there.

#include <string>

#include "core/error.hpp"

namespace korvel::platform {

Result<std::string> AuthDirPath();
// Creates the folder owner-only, or makes an existing one private.
Status MakeAuthDir();
// The path of a file in the folder.
Result<std::string> SettingsFilePath(const std::string& fileName);

}  // namespace korvel::platform
