#pragma once
// Files with permission bits, written whole: a reader sees the old file or the new one, never
// half of one.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.hpp"

namespace korvel::platform {

// The whole file, or nullopt when it does not exist. On failure `errorNumber`, when given,
// receives the system's error number, for callers that word their messages by cause.
Result<std::optional<std::string>> ReadFileIfExists(const std::string& path, int* errorNumber = nullptr);

// Writes `data` to a temporary file beside `path` with the permission bits `mode`, then renames
// it over `path`.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Creates `path` and any missing parents with the permission bits `mode`; an existing
// directory is fine.
Status MakeDirs(const std::string& path, mode_t mode);

// Removes the file; returns false when it did not exist.
Result<bool> RemoveFile(const std::string& path);

// "open <path>: permission denied": an operation, a path and the system's reason.
Error SystemError(std::string_view op, std::string_view path, int err);

}  // namespace korvel::platform
