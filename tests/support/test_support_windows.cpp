#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <memory>

#include "platform/win32.hpp"
#include "support/test_support.hpp"

namespace korvel::testing {

const char* const kHomeVariable = "USERPROFILE";
const bool kHomeOnlyFromVariable = false;
const bool kTimeZonesByName = false;

namespace {

std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  unsigned char buffer[256];
  DWORD size = sizeof buffer;
  const bool ok = GetTokenInformation(token, TokenUser, buffer, size, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text))
    return {};
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace

unsigned FileMode(const std::string& path) {
  const std::wstring wide = platform::win32::Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return 0;
  }
  const std::wstring user = CurrentUserSid();
  unsigned mode = 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE)
      continue;
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text))
      continue;
    const std::wstring sid(text);
    LocalFree(text);
    if (sid == user) {
      mode |= folder ? 0700 : 0600;
    } else if (sid != L"S-1-5-18" && sid != L"S-1-5-32-544") {
      mode |= folder ? 0005 : 0004;
    }
  }
  LocalFree(sd);
  return mode;
}

// Both the system's copy of the environment (which the program reads) and the C runtime's.
void SetEnvVar(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wideName = platform::win32::Wide(name);
  const std::wstring wideValue = value ? platform::win32::Wide(*value) : std::wstring();
  // In that order: the C runtime removes a variable set to "" from both copies.
  ::_wputenv_s(wideName.c_str(), wideValue.c_str());
  ::SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
}

}  // namespace korvel::testing
