#pragma once
// `korvel-cli sync ... --database sqlserver` as a user runs it: the built program, the service
// double serving a generated data set, and the TDS stand-in behind the real FreeTDS driver
// playing the mirror, with settings that reach it.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/sqlserver_mirror.hpp"
#include "support/sqlserver_standin.hpp"
#include "support/sqlserver_statements.hpp"
#include "support/test_support.hpp"

namespace korvel::testing {

class SqlServerSync : public ::testing::Test {
 protected:
  SqlServerSync()
      : server_(StandInCertificate().certFile, StandInCertificate().keyFile), mirror_(server_) {
    WriteSettings(server_.Port());
  }

  // Settings of an earlier release, with the password in the file: no secret store needed.
  void WriteSettings(int port) {
    std::filesystem::create_directories(home_.path() + "/.korvel-cli");
    WriteFile(home_.path() + "/.korvel-cli/sql_server.json",
              R"({"server":"127.0.0.1","port":)" + std::to_string(port) +
                  R"(,"database":"mirror","geometry_epsg":7844,"username":"korvel",)"
                  R"("password":"Pa55-w0rd","encrypt":true,"trust_server_certificate":true,)"
                  R"("authentication":"sql","DefaultTimeout":10000000000})");
  }

  RunResult Run(const std::string& command, const std::string& input = "") {
    return Run({"sync", command, "--database", "sqlserver"}, input);
  }
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunProgram(KORVEL_CLI_PATH, args, Options(input));
  }
  RunOptions Options(const std::string& input) const {
    RunOptions options;
    options.workDir = work_.path();
    options.stdinText = input;
    options.timeout = std::chrono::seconds(120);
    options.env = {{"HOME", home_.path()},
                   {"KORVEL_API_BASE_URL", service_.BaseURL()},
                   {"KORVEL_AUTH_TOKEN", "sqlserver-sync-token"},
                   {"KORVEL_DEVICE_ID", "device-1"},
                   {"KORVEL_CLI_LOG", std::nullopt},
                   {"TZ", "UTC"}};
    return options;
  }

  // The statements of the connection that did most, by name. Each layer view's statements
  // are one "layer view: ..." step; repeats are collapsed.
  std::vector<std::string> MainSequence() const {
    std::map<int, int> perConnection;
    const auto statements = server_.Statements();
    for (const tds::Request& r : statements) ++perConnection[r.connection];
    int main = 0;
    for (const auto& [connection, count] : perConnection) {
      if (main == 0 || count > perConnection[main]) main = connection;
    }
    static const std::set<std::string> kView = {"object exists",     "view definition",
                                                "create layer view", "count rows",
                                                "mark view",         "replace style"};
    std::vector<std::string> out;
    for (const tds::Request& r : statements) {
      if (r.connection != main) continue;
      std::string name = StatementName(r);
      const bool inView = !out.empty() && out.back().starts_with("layer view:") &&
                          !out.back().ends_with("replace style,");
      // The search view's definition is read outside any layer view's step.
      if (kView.contains(name) && (inView || name != "view definition")) {
        if (name == "object exists" || out.empty() || !out.back().starts_with("layer view:")) {
          out.push_back("layer view:");
        }
        out.back() += " " + name + ",";
        continue;
      }
      if (out.empty() || out.back() != name) out.push_back(std::move(name));
    }
    // The layer views, each as the same few statements: one step.
    std::vector<std::string> collapsed;
    for (std::string& step : out) {
      if (collapsed.empty() || collapsed.back() != step) collapsed.push_back(std::move(step));
    }
    return collapsed;
  }

  TempDir home_;
  TempDir work_;
  FakeService service_;
  TdsListener server_;
  StandInMirror mirror_;
};

}  // namespace korvel::testing
