#pragma once
// The Windows program, korvel-cli.exe, run under Wine as a user runs it, against the service
// double running here on 127.0.0.1, beside the Linux program run the same way: the tests compare
// what the two do. Runs inside tests/support/with-wine, which sets WINEPREFIX.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/test_support.hpp"

namespace korvel::testing {

inline constexpr const char* kWindowsCli = KORVEL_WINDOWS_BUILD_DIR "/korvel-cli.exe";

// A program found on PATH, else the name itself.
std::string FindOnPath(const std::string& name);

// How a Linux path looks to the Windows program: Wine's drive Z: is the root.
std::string WindowsPath(const std::string& path);

// The environment both programs run in: no token, device or debug logging of the caller's, UTC.
std::map<std::string, std::optional<std::string>> CleanEnvironment();

class WindowsProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  static std::string_view TrimEnd(std::string_view s);

  // korvel-cli.exe with `args` in its own working folder, the double as its service.
  RunOptions WindowsOptions(const std::string& input = "",
                            std::map<std::string, std::optional<std::string>> env = {}) const;
  RunResult Windows(const std::vector<std::string>& args, const std::string& input = "",
                    std::map<std::string, std::optional<std::string>> env = {});
  // The Linux program with `args`, its own home and working folders, the double as its service.
  RunResult Linux(const std::vector<std::string>& args, const std::string& input = "",
                  std::map<std::string, std::optional<std::string>> env = {});

  // The user profile folder as Wine reports it ("C:\users\root"), as a Linux path.
  static const std::string& Profile() { return profile_; }
  static std::string SettingsDir() { return profile_ + "/.korvel-cli"; }
  std::string LogFile() const { return work_ / "korvelcli.log"; }

  static inline std::string profile_;
  TempDir work_;
  TempDir linuxWork_;
  TempDir linuxHome_;
  FakeService service_;
};

}  // namespace korvel::testing
