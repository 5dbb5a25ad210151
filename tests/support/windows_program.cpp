#include "support/windows_program.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace korvel::testing {

std::string FindOnPath(const std::string& name) {
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string candidate = path.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

std::string WindowsPath(const std::string& path) {
  std::string out = "Z:" + path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::map<std::string, std::optional<std::string>> CleanEnvironment() {
  return {{"KORVEL_AUTH_TOKEN", std::nullopt},
          {"KORVEL_DEVICE_ID", std::nullopt},
          {"KORVEL_CLI_LOG", std::nullopt},
          {"WINEDEBUG", "-all"},
          {"LANG", "C.UTF-8"},
          {"TZ", "UTC"}};
}

void WindowsProgram::SetUpTestSuite() {
  ASSERT_NE(std::getenv("WINEPREFIX"), nullptr) << "run inside tests/support/with-wine";
  ASSERT_TRUE(std::filesystem::exists(kWindowsCli))
      << kWindowsCli << " is missing: build it with scripts/build-windows";
  RunOptions options;
  options.env = CleanEnvironment();
  const RunResult r =
      RunProgram(FindOnPath("wine"), {"cmd.exe", "/c", "echo %USERPROFILE%"}, options);
  std::string profile = std::string(TrimEnd(r.out));
  ASSERT_TRUE(profile.starts_with("C:\\")) << r.out << r.err;
  std::replace(profile.begin(), profile.end(), '\\', '/');
  profile_ = std::string(std::getenv("WINEPREFIX")) + "/drive_c" + profile.substr(2);
}

void WindowsProgram::SetUp() {
  std::filesystem::remove_all(SettingsDir());
}

std::string_view WindowsProgram::TrimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
    s.remove_suffix(1);
  return s;
}

RunOptions WindowsProgram::WindowsOptions(
    const std::string& input, std::map<std::string, std::optional<std::string>> env) const {
  RunOptions options;
  options.workDir = work_.path();
  options.stdinText = input;
  options.env = CleanEnvironment();
  options.env["KORVEL_API_BASE_URL"] = service_.BaseURL();
  for (auto& [name, value] : env) options.env[name] = value;
  return options;
}

RunResult WindowsProgram::Windows(const std::vector<std::string>& args, const std::string& input,
                                  std::map<std::string, std::optional<std::string>> env) {
  std::vector<std::string> all{kWindowsCli};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(FindOnPath("wine"), all, WindowsOptions(input, std::move(env)));
}

RunResult WindowsProgram::Linux(const std::vector<std::string>& args, const std::string& input,
                                std::map<std::string, std::optional<std::string>> env) {
  RunOptions options;
  options.workDir = linuxWork_.path();
  options.stdinText = input;
  options.env = CleanEnvironment();
  options.env["HOME"] = linuxHome_.path();
  options.env["KORVEL_API_BASE_URL"] = service_.BaseURL();
  for (auto& [name, value] : env) options.env[name] = value;
  return RunProgram(KORVEL_CLI_PATH, args, options);
}

}  // namespace korvel::testing
