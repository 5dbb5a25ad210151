#pragma once
// Files with permission bits, written whole: a reader sees the old file or the new one, never
// half of one.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel::platform {

// The whole file, or nullopt when it does not exist. On failure `errorNumber`, when given,
// receives the system's error number, for callers that word their messages by cause. Only a
// regular file is read, and opening never waits: a FIFO or a device in its place is an error.
Result<std::optional<std::string>> ReadFileIfExists(const std::string& path,
                                                    int* errorNumber = nullptr);

// Settings and configuration files (auth.json, the database settings, a report configuration):
// as ReadFileIfExists, and a file larger than kMaxSettingsFileBytes is refused unread.
inline constexpr size_t kMaxSettingsFileBytes = size_t{16} << 20;
Result<std::optional<std::string>> ReadSettingsFile(const std::string& path,
                                                    int* errorNumber = nullptr);

// Writes `data` to a temporary file beside `path` with the permission bits `mode`, then renames
// it over `path`.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Creates `path` and any missing parents with the permission bits `mode`; an existing
// directory is fine.
Status MakeDirs(const std::string& path, mode_t mode);

// MakeDirs with 0700, and an existing directory that others may use loses the group's and
// others' permission bits: private settings belong in a private folder.
Status MakePrivateDir(const std::string& path);

// Removes the file; returns false when it did not exist.
Result<bool> RemoveFile(const std::string& path);

// "open <path>: permission denied": an operation, a path and the system's reason.
Error SystemError(std::string_view op, std::string_view path, int err);

// What each system's file layer implements for the readers above, and the refusals they word
// alike: a regular file of at most `maxBytes`, or nullopt when there is none.
Result<std::optional<std::string>> ReadRegularFile(const std::string& path, uint64_t maxBytes,
                                                   int* errorNumber);
Error NotRegularFileError(std::string_view path);
Error FileTooLargeError(std::string_view path, uint64_t size, uint64_t maxBytes);
// A NUL would cut the path short where the system reads it: refused before anything is touched.
bool HoldsNul(std::string_view path);

}  // namespace korvel::platform
