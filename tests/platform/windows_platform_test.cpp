// The Windows side of the platform layer, against the system itself (under Wine in CI): the
// Credential Manager, files and their access lists, the host's facts and the TCP probe.
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <set>

#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"
#include "platform/secret_store.hpp"
#include "platform/tcp.hpp"
#include "support/test_support.hpp"

namespace korvel::platform {
namespace {

using testing::EnvGuard;
using testing::TempDir;

std::string UniqueAccount() {
  std::random_device random;
  return "windows-test-" + std::to_string(random());
}

TEST(CredentialManager, StoresReplacesAndRemovesASecret) {
  SecretStore& store = UserSecretStore();
  const std::string account = UniqueAccount();
  EXPECT_EQ(*store.Get(account), std::nullopt);
  ASSERT_TRUE(store.Set(account, "Korvel CLI test", "first"));
  ASSERT_TRUE(store.Set(account, "Korvel CLI test", "pässwörd ✓ with \"quotes\" and\nline breaks"));
  EXPECT_EQ(*store.Get(account), "pässwörd ✓ with \"quotes\" and\nline breaks");
  EXPECT_EQ(*store.Get(account + "-other"), std::nullopt);
  EXPECT_EQ(*store.Remove(account), true);
  EXPECT_EQ(*store.Get(account), std::nullopt);
  EXPECT_EQ(*store.Remove(account), false);
}

TEST(CredentialManager, RefusesASecretLongerThanItHolds) {
  const auto st = UserSecretStore().Set(UniqueAccount(), "too long", std::string(2561, 'x'));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "secret store: the secret is longer than the 2560 bytes the Windows Credential Manager "
            "holds");
}

// The access list of a file: whether it is protected from its folder's rules, and whom it allows.
struct Access {
  bool isProtected = false;
  std::vector<std::string> sids;
};

Access AccessOf(const std::string& path) {
  const std::u16string wide = ToUtf16(path);
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  Access access;
  if (GetNamedSecurityInfoW(reinterpret_cast<const wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS) {
    return access;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  access.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text)) {
      access.sids.push_back(FromUtf16(reinterpret_cast<const char16_t*>(text)));
      LocalFree(text);
    }
  }
  LocalFree(sd);
  return access;
}

// Wine keeps no access lists of its own on files: it shows one made from the Unix permission
// bits, which is what a private mode changes there.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string CurrentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buffer[256];
  DWORD size = sizeof buffer;
  GetTokenInformation(token, TokenUser, buffer, size, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  const std::string sid = FromUtf16(reinterpret_cast<const char16_t*>(text));
  LocalFree(text);
  return sid;
}

TEST(WindowsFiles, PrivateFilesAndFoldersGetAnAccessListOfTheirOwn) {
  TempDir dir;
  const std::string folder = dir / "profile\\.korvel-cli";
  ASSERT_TRUE(MakeDirs(folder, 0700));
  ASSERT_TRUE(WriteFileAtomic(folder + "\\auth.json", "{}", 0600));
  ASSERT_TRUE(WriteFileAtomic(dir / "report.csv", "a,b\n", 0644));

  // The user, SYSTEM and the Administrators; nobody else, whatever the folder allows.
  const std::set<std::string> allowed = {CurrentUserSid(), "S-1-5-18", "S-1-5-32-544"};
  for (const std::string& path : {folder, folder + "\\auth.json"}) {
    const Access access = AccessOf(path);
    EXPECT_TRUE(access.isProtected || UnderWine()) << path;
    ASSERT_FALSE(access.sids.empty()) << path;
    EXPECT_NE(std::find(access.sids.begin(), access.sids.end(), CurrentUserSid()),
              access.sids.end())
        << path;
    for (const std::string& sid : access.sids)
      EXPECT_TRUE(allowed.contains(sid)) << path << " allows " << sid;
  }
  // An output file keeps the rules of its folder.
  EXPECT_FALSE(AccessOf(dir / "report.csv").isProtected);
}

TEST(WindowsFiles, AnExistingSettingsFolderIsMadePrivate) {
  TempDir dir;
  const std::string folder = dir / ".korvel-cli";
  ASSERT_TRUE(MakeDirs(folder, 0755));  // as a user or another program may have made it
  EXPECT_FALSE(AccessOf(folder).isProtected);
  ASSERT_TRUE(MakePrivateDir(folder));
  const std::set<std::string> allowed = {CurrentUserSid(), "S-1-5-18", "S-1-5-32-544"};
  const Access access = AccessOf(folder);
  EXPECT_TRUE(access.isProtected || UnderWine());
  ASSERT_FALSE(access.sids.empty());
  for (const std::string& sid : access.sids) EXPECT_TRUE(allowed.contains(sid)) << "allows " << sid;
  EXPECT_TRUE(MakePrivateDir(folder));  // again: nothing to change
}

TEST(WindowsFiles, SettingsAreReadOnlyFromFilesOfSaneSize) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string message;
  };
  const std::string big = dir / "auth.json";
  ASSERT_TRUE(WriteFileAtomic(big, std::string(kMaxSettingsFileBytes + 1, ' '), 0600));
  const std::vector<Case> cases = {
      // A device in a settings file's place would be read for ever.
      {"NUL", "read NUL: not a regular file"},
      {big, "read " + big + ": file too large (16777217 bytes; at most 16777216 are read)"},
  };
  for (const Case& c : cases) {
    int err = -1;
    const auto read = ReadSettingsFile(c.path, &err);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().message(), c.message);
    EXPECT_EQ(err, 0);
  }
  EXPECT_EQ(ReadFileIfExists(big)->value().size(),
            kMaxSettingsFileBytes + 1);  // other files are whole
}

TEST(WindowsFiles, WritesReplaceWholeFilesUnderAnyName) {
  TempDir dir;
  const std::string path = dir / "Überprüfung ✓\\sql_server.json";
  ASSERT_TRUE(MakeDirs(dir / "Überprüfung ✓", 0700));
  EXPECT_EQ(*ReadFileIfExists(path), std::nullopt);
  ASSERT_TRUE(WriteFileAtomic(path, "first, and longer", 0600));
  ASSERT_TRUE(WriteFileAtomic(path, "second\n", 0600));
  EXPECT_EQ(*ReadFileIfExists(path), "second\n");  // as written: no "\r\n"
  EXPECT_EQ(*RemoveFile(path), true);
  EXPECT_EQ(*RemoveFile(path), false);
  // Nothing left beside it: the temporary file was moved, not copied.
  EXPECT_TRUE(std::filesystem::is_empty(PathFromUtf8(dir / "Überprüfung ✓")));
  // A name at the folder's limit is written too: the temporary name is shorter.
  const std::string longest = dir / (std::string(251, 'a') + ".csv");
  ASSERT_TRUE(WriteFileAtomic(longest, "x", 0644));
  EXPECT_EQ(*ReadFileIfExists(longest), "x");
}

TEST(WindowsFiles, FoldersAreMadeWithTheirParentsWhicheverSlashIsUsed) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "a/b\\c/", 0755));
  EXPECT_TRUE(std::filesystem::is_directory(PathFromUtf8(dir / "a\\b\\c")));
  EXPECT_TRUE(MakeDirs(dir / "a\\b", 0755));  // already there
  ASSERT_TRUE(WriteFileAtomic(dir / "file", "x", 0644));
  const auto st = MakeDirs(dir / "file", 0755);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir " + (dir / "file") + ": not a directory");
}

TEST(WindowsFiles, ReadErrorsCarryTheirCause) {
  TempDir dir;
  int err = 0;
  const auto missingFolder = ReadFileIfExists(dir / "no\\such\\file", &err);
  ASSERT_TRUE(missingFolder);
  EXPECT_EQ(*missingFolder, std::nullopt);
  const auto folder = ReadFileIfExists(dir.path(), &err);
  ASSERT_FALSE(folder);
  EXPECT_EQ(err, EACCES);
  EXPECT_TRUE(folder.error().message().starts_with("open " + dir.path() + ": "));
}

TEST(WindowsHost, FactsComeFromTheSystem) {
  EXPECT_STREQ(BuildOS(), "windows");
  EXPECT_STREQ(BuildArch(), "amd64");
  const auto exe = ExecutablePath();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->ends_with("\\unit_tests.exe")) << *exe;
  EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(*exe)));
  EXPECT_FALSE(HostName()->empty());
}

TEST(WindowsHost, TheHomeFolderIsTheUserProfile) {
  {
    EnvGuard profile("USERPROFILE", "C:\\Users\\Zoë Ng");
    EXPECT_EQ(*HomeDir(), "C:\\Users\\Zoë Ng");
    EXPECT_EQ(*GetEnv("USERPROFILE"), "C:\\Users\\Zoë Ng");
  }
  // Without the variable, the profile of the account the process runs as.
  EnvGuard profile("USERPROFILE", std::nullopt);
  const auto home = HomeDir();
  ASSERT_TRUE(home);
  EXPECT_TRUE(std::filesystem::is_directory(PathFromUtf8(*home))) << *home;
}

TEST(WindowsHost, AnEmptyVariableIsSetAndAMissingOneIsNot) {
  EnvGuard empty("KORVEL_TEST_EMPTY", "");
  EnvGuard missing("KORVEL_TEST_MISSING", std::nullopt);
  EXPECT_EQ(GetEnv("KORVEL_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(GetEnv("KORVEL_TEST_MISSING"), std::nullopt);
}

TEST(WindowsTcp, ConnectsToAListenerAndReportsARefusal) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  int length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  EXPECT_TRUE(
      ConnectTCP("127.0.0.1", port, "127.0.0.1:" + std::to_string(port), std::chrono::seconds(5)));
  closesocket(listener);
  const auto refused =
      ConnectTCP("127.0.0.1", port, "127.0.0.1:" + std::to_string(port), std::chrono::seconds(5));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().message().starts_with("dial tcp 127.0.0.1:" + std::to_string(port) + ": "))
      << refused.error().message();
  WSACleanup();
}

}  // namespace
}  // namespace korvel::platform
