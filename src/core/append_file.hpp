#pragma once
// A file that lines are appended to, such as "korvelcli.log". One implementation per operating
// system.

#include <string>
#include <string_view>

namespace korvel {

// Opens `path` (UTF-8) for appending, keeping what is there; a missing file is created with
// exactly the permission bits `mode`, whatever the umask. Opening never waits, and only a
// regular file is used. Returns a C runtime file descriptor, or -1 with the system's error
// number (errno values) in `errorNumber`, 0 when the name is not a regular file. The descriptor
// is not inherited by child processes.
int OpenAppendOnly(const std::string& path, unsigned mode, int& errorNumber);

// Writes all of `text`, retrying short writes; false when the system refuses.
bool WriteAll(int fd, std::string_view text);

void CloseFile(int fd);

}  // namespace korvel
