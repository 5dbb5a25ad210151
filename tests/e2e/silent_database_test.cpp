// `sync configure` against a database server that accepts connections and never answers, with a
// timeout below one second: the test of the settings ends within the timeout (rounded up to
// whole seconds for the drivers), never "waits for ever".

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/cli_fixture.hpp"

namespace korvel::testing {
namespace {

// Listens on 127.0.0.1 and never accepts: the system completes connections, nothing answers.
class SilentServer {
 public:
  SilentServer() : fd_(ListenOnLoopback(port_)) {}
  ~SilentServer() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int port_ = 0;
  int fd_ = -1;
};

class SilentDatabase : public CliTest {
 protected:
  RunResult Configure(const std::string& backend) {
    RunOptions options;
    options.workDir = work_.path();
    options.stdinText = "n\n";  // keep the stored settings, so they are tested
    options.timeout = std::chrono::seconds(60);
    options.env = {
        {"HOME", home_.path()}, {"KORVEL_API_BASE_URL", service_.BaseURL()}, {"TZ", "UTC"}};
    return RunProgram(KORVEL_CLI_PATH, {"sync", "configure", "--database", backend}, options);
  }
  SilentServer server_;
};

TEST_F(SilentDatabase, ATimeoutBelowOneSecondStillEnds) {
  const std::string port = std::to_string(server_.Port());
  // Settings of an earlier release, with the password in the file: no secret store needed.
  WriteFile(
      AuthDir() + "/postgres.json",
      R"({"server":"127.0.0.1","port":)" + port +
          R"(,"database":"mirror","geometry_epsg":7844,"username":"u","password":"p","sslmode":"disable",)"
          R"("DefaultTimeout":500000000})");
  WriteFile(
      AuthDir() + "/sql_server.json",
      R"({"server":"127.0.0.1","port":)" + port +
          R"(,"database":"mirror","geometry_epsg":7844,"username":"u","password":"p","encrypt":true,)"
          R"("trust_server_certificate":true,"authentication":"sql","DefaultTimeout":500000000})");
  for (const std::string backend : {"postgres", "sqlserver"}) {
    const RunResult r = Configure(backend);
    ASSERT_FALSE(r.timedOut) << backend << " waited for ever";
    EXPECT_EQ(r.exitCode, 1) << backend << r.out << r.err;
    EXPECT_NE(r.out.find("could not authenticate to "), std::string::npos) << backend << r.out;
  }
}

}  // namespace
}  // namespace korvel::testing
