#pragma once
// Runs the built korvel-cli as a user runs it: its own home and working folders, the service
// double as its API root, and nothing inherited that would change what it does.

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_service/fake_service.hpp"
#include "support/test_support.hpp"

namespace korvel::testing {

class CliTest : public ::testing::Test {
 protected:
  RunResult Cli(const std::vector<std::string>& args, const std::string& input = "",
                std::map<std::string, std::optional<std::string>> env = {}) {
    RunOptions options;
    options.workDir = work_.path();
    options.stdinText = input;
    options.env = {{"HOME", home_.path()},
                   {"KORVEL_API_BASE_URL", service_.BaseURL()},
                   {"KORVEL_AUTH_TOKEN", std::nullopt},
                   {"KORVEL_DEVICE_ID", std::nullopt},
                   {"KORVEL_CLI_LOG", std::nullopt},
                   {"TZ", "UTC"}};
    for (auto& [name, value] : env) options.env[name] = value;
    return RunProgram(KORVEL_CLI_PATH, args, options);
  }

  std::string AuthDir() const { return home_.path() + "/.korvel-cli"; }
  std::string LogFile() const { return work_.path() + "/korvelcli.log"; }
  // Every file the program wrote under the home and working folders, and both outputs.
  std::string EverythingWritten(const RunResult& r) const {
    return testing::EverythingWritten(r, {home_.path(), work_.path()});
  }

  TempDir home_;
  TempDir work_;
  FakeService service_;
};

}  // namespace korvel::testing
