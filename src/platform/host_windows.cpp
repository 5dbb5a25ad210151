#include <windows.h>
#include <shellapi.h>
#include <userenv.h>

#include <vector>

#include "platform/host.hpp"
#include "platform/win32.hpp"

namespace korvel::platform {

using win32::Narrow;
using win32::Wide;

std::optional<std::string> GetEnv(const char* name) {
  const std::wstring wideName = Wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n counts the terminating zero when the buffer was too small
  }
}

// The user profile folder: %USERPROFILE% as Windows sets it at logon, else the profile of the
// account this process runs as.
Result<std::string> HomeDir() {
  if (auto profile = GetEnv("USERPROFILE"); profile && !profile->empty()) return *profile;
  HANDLE raw = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    win32::Handle token(raw);
    DWORD size = 0;
    GetUserProfileDirectoryW(token.get(), nullptr, &size);
    if (size > 0) {
      std::wstring path(size, L'\0');
      if (GetUserProfileDirectoryW(token.get(), path.data(), &size)) {
        path.resize(wcsnlen(path.c_str(), path.size()));
        return Narrow(path);
      }
    }
  }
  return Fail("%USERPROFILE% is not defined");
}

Result<std::string> HostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring name(size + 1, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return Fail("GetComputerNameEx: " + win32::ErrorText(GetLastError()));
  }
  name.resize(size);
  return Narrow(name);
}

Result<std::string> ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return Fail("GetModuleFileName: " + win32::ErrorText(GetLastError()));
    if (n < path.size()) {
      path.resize(n);
      return Narrow(path);
    }
    path.resize(path.size() * 2);  // cut short: try again with more room
  }
}

std::vector<std::string> CommandLineArguments(int, char**) {
  // The C runtime's argv went through the ANSI code page; the UTF-16 command line did not.
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (words == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(Narrow(words[i]));
  LocalFree(words);
  return args;
}

const char* BuildOS() {
  return "windows";
}

const char* SqlServerODBCDriver() {
  return "ODBC Driver 18 for SQL Server";
}

}  // namespace korvel::platform
