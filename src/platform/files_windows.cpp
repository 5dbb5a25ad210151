#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/crypto.hpp"
#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/win32.hpp"

// Windows has no permission bits. A private mode (no bits for group and others: 0600, 0700)
// becomes an access list of its own, not inherited from the folder: full control for the current
// user, and for SYSTEM and the Administrators, as root has on Linux. Any other mode (0644, 0755)
// leaves the file to the inherited rules of its folder, as Windows users expect of the folders
// they choose for their outputs.

namespace korvel::platform {
namespace {

using win32::Handle;
using win32::PathError;
using win32::Wide;

bool IsPrivate(mode_t mode) {
  return (mode & 077) == 0;
}

// The security attributes for a new file or folder of `mode`: none (inherit) or owner only.
class Security {
 public:
  Security(mode_t mode, bool folder) {
    if (!IsPrivate(mode)) return;
    const std::wstring user = CurrentUserSid();
    if (user.empty()) return;
    // P: protected, so the folder's rules are not inherited; OICI: a folder passes it on.
    const std::wstring flags = folder ? L"OICI" : L"";
    const std::wstring sddl = L"D:P(A;" + flags + L";FA;;;" + user + L")(A;" + flags +
                              L";FA;;;SY)(A;" + flags + L";FA;;;BA)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                             nullptr)) {
      descriptor_.reset(sd);
      attributes_.nLength = sizeof attributes_;
      attributes_.lpSecurityDescriptor = sd;
      attributes_.bInheritHandle = FALSE;
    }
  }
  // Null (inherit) when the mode is not private or the descriptor could not be built.
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  static std::wstring CurrentUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    auto buffer = std::make_unique<unsigned char[]>(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text))
      return {};
    std::wstring sid(text);
    LocalFree(text);
    return sid;
  }

  struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
  };
  std::unique_ptr<void, LocalFreer> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The folder that holds `path`, or empty at a root ("C:\", "\\server\share", "/").
std::wstring ParentOf(const std::wstring& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  if (end == 0 || (end == 2 && path[1] == L':')) return {};
  return path.substr(0, end);
}

Status MakeDirsWide(const std::wstring& path, const std::string& shown, mode_t mode) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return std::unexpected(SystemError("mkdir", shown, ENOTDIR));
  }
  Security security(mode, true);
  if (CreateDirectoryW(path.c_str(), security.get())) return {};
  DWORD err = GetLastError();
  if (err == ERROR_PATH_NOT_FOUND) {
    const std::wstring parent = ParentOf(path);
    if (!parent.empty()) {
      if (auto st = MakeDirsWide(parent, win32::Narrow(parent), mode); !st) return st;
      if (CreateDirectoryW(path.c_str(), security.get())) return {};
      err = GetLastError();
    }
  }
  if (err == ERROR_ALREADY_EXISTS) return {};
  return std::unexpected(PathError("mkdir", shown, err));
}

// Moves `from` over `to`. A virus scanner or an indexer may hold the target open for a moment;
// a few short retries ride that out.
bool ReplaceFile(const std::wstring& from, const std::wstring& to, DWORD& err) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    err = GetLastError();
    const bool busy =
        err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
    if (!busy || attempt == 10) return false;
    Sleep(50);
  }
}

}  // namespace

Result<std::optional<std::string>> ReadRegularFile(const std::string& path, uint64_t maxBytes,
                                                   int* errorNumber) {
  auto fail = [&](std::string_view op, DWORD err) {
    if (errorNumber != nullptr) *errorNumber = win32::ToErrno(err);
    return std::unexpected(PathError(op, path, err));
  };
  // These have no system error number of their own.
  auto refuse = [&](Error why) {
    if (errorNumber != nullptr) *errorNumber = 0;
    return std::unexpected(std::move(why));
  };
  if (HoldsNul(path)) {
    if (errorNumber != nullptr) *errorNumber = EINVAL;
    return std::unexpected(SystemError("open", path, EINVAL));
  }
  Handle file(CreateFileW(Wide(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return fail("open", err);
  }
  // A pipe or a device (CON, NUL) in the file's place is no settings file.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return refuse(NotRegularFileError(path));
  const auto tooLarge = [&](uint64_t size) {
    return refuse(FileTooLargeError(path, size, maxBytes));
  };
  std::string data;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    if (static_cast<uint64_t>(size.QuadPart) > maxBytes)
      return tooLarge(static_cast<uint64_t>(size.QuadPart));
    data.reserve(static_cast<size_t>(size.QuadPart));
  }
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return fail("read", GetLastError());
    if (n == 0) break;
    data.append(buf, n);
    if (data.size() > maxBytes) return tooLarge(data.size());
  }
  return data;
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  if (HoldsNul(path)) return std::unexpected(SystemError("open", path, EINVAL));
  const std::wstring target = Wide(path);
  Security security(mode, false);
  // A temporary file beside the target, so the final move stays on one volume. Its name is
  // short and fixed in length, so any name that fits in the folder also fits while it is written.
  size_t nameStart = target.size();
  while (nameStart > 0 && !IsSeparator(target[nameStart - 1])) --nameStart;
  std::wstring temp;
  Handle file;
  for (int attempt = 0; attempt < 10 && !file.valid(); ++attempt) {
    uint8_t random[6];
    if (!RandomBytes(random)) return std::unexpected(SystemError("open", path, EIO));
    temp = target.substr(0, nameStart) + L".korvel-";
    for (uint8_t b : random) {
      temp += L"0123456789abcdef"[b >> 4];
      temp += L"0123456789abcdef"[b & 0xF];
    }
    file.Reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security.get(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file.valid()) return std::unexpected(PathError("open", path, GetLastError()));
  auto failWith = [&](std::string_view op, DWORD err) -> Status {
    file.Close();
    DeleteFileW(temp.c_str());
    return std::unexpected(PathError(op, path, err));
  };
  for (size_t done = 0; done < data.size();) {
    const DWORD part = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), data.data() + done, part, &written, nullptr))
      return failWith("write", GetLastError());
    done += written;
  }
  if (!FlushFileBuffers(file.get())) return failWith("write", GetLastError());
  if (!file.Close()) return failWith("write", GetLastError());
  DWORD err = 0;
  if (!ReplaceFile(temp, target, err)) {
    DeleteFileW(temp.c_str());
    return std::unexpected(PathError("rename", path, err));
  }
  return {};
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (HoldsNul(path)) return std::unexpected(SystemError("mkdir", path, EINVAL));
  return MakeDirsWide(Wide(path), path, mode);
}

// A folder made here already has the owner-only rules; one that was there gets them too,
// replacing what it inherited, as chmod 0700 does on Linux.
Status MakePrivateDir(const std::string& path) {
  if (auto st = MakeDirs(path, 0700); !st) return st;
  Security security(0700, true);
  SECURITY_ATTRIBUTES* attributes = security.get();
  if (attributes == nullptr) return std::unexpected(SystemError("chmod", path, EPERM));
  if (!SetFileSecurityW(Wide(path).c_str(),
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        attributes->lpSecurityDescriptor)) {
    return std::unexpected(PathError("chmod", path, GetLastError()));
  }
  return {};
}

Result<bool> RemoveFile(const std::string& path) {
  if (HoldsNul(path)) return std::unexpected(SystemError("remove", path, EINVAL));
  if (DeleteFileW(Wide(path).c_str())) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
  return std::unexpected(PathError("remove", path, err));
}

}  // namespace korvel::platform
