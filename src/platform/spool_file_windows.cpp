#include <windows.h>

#include <algorithm>

#include "core/strings.hpp"
#include "platform/spool_file.hpp"
#include "platform/win32.hpp"

namespace korvel::platform {

struct SpoolFile::Native {
  win32::Handle file;
};

SpoolFile::SpoolFile(std::unique_ptr<Native> native, std::string path)
    : native_(std::move(native)), path_(std::move(path)) {}
SpoolFile::~SpoolFile() = default;

Result<std::unique_ptr<SpoolFile>> SpoolFile::Create(std::string_view purpose) {
  // The user's own temporary folder (%TEMP%), which other users cannot read.
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) {
    return std::unexpected(win32::PathError("find", "the temporary folder", GetLastError()));
  }
  const std::wstring prefix = win32::Wide(purpose).substr(0, 3);
  wchar_t name[MAX_PATH + 1] = {};
  if (GetTempFileNameW(folder, prefix.c_str(), 0, name) == 0) {
    return std::unexpected(
        win32::PathError("create a file in", win32::Narrow(folder), GetLastError()));
  }
  const std::string path = win32::Narrow(name);
  auto native = std::make_unique<Native>();
  // Removed by the system when the last handle closes, which a killed program's does too.
  native->file.Reset(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!native->file.valid()) {
    const DWORD error = GetLastError();
    DeleteFileW(name);
    return std::unexpected(win32::PathError("create", path, error));
  }
  return std::unique_ptr<SpoolFile>(new SpoolFile(std::move(native), path));
}

Status SpoolFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), size_t{1} << 30));
    OVERLAPPED at = win32::At(written_);
    DWORD wrote = 0;
    if (!WriteFile(native_->file.get(), bytes.data(), chunk, &wrote, &at) || wrote == 0) {
      return std::unexpected(win32::PathError("write", path_, GetLastError()));
    }
    written_ += wrote;
    bytes.remove_prefix(wrote);
  }
  return {};
}

Status SpoolFile::Read(uint64_t offset, size_t size, std::string& out) const {
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, size_t{1} << 30));
    OVERLAPPED at = win32::At(offset + done);
    DWORD read = 0;
    if (!ReadFile(native_->file.get(), out.data() + done, chunk, &read, &at)) {
      return std::unexpected(win32::PathError("read", path_, GetLastError()));
    }
    if (read == 0) return Fail("read " + Quote(path_) + ": the file ends early");
    done += read;
  }
  return {};
}

}  // namespace korvel::platform
