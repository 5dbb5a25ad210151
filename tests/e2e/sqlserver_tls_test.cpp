// `sync configure --database sqlserver` through FreeTDS against a stand-in server on 127.0.0.1
// that presents a certificate nobody trusts: the password never leaves unless the settings
// say to trust the server, and then only under TLS; never in clear.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/cli_fixture.hpp"
#include "support/tds_listener.hpp"

namespace korvel::testing {
namespace {

constexpr const char* kPassword = "Pa55-w0rd-never-shown";

class SqlServerTls : public CliTest {
 protected:
  RunResult Configure(int port, bool encrypt, bool trust) {
    // Settings of an earlier release, with the password in the file: no secret store needed.
    WriteFile(AuthDir() + "/sql_server.json",
              R"({"server":"127.0.0.1","port":)" + std::to_string(port) +
                  R"(,"database":"mirror","geometry_epsg":7844,"username":"korvel","password":")" +
                  kPassword + R"(","encrypt":)" + (encrypt ? "true" : "false") +
                  R"(,"trust_server_certificate":)" + (trust ? "true" : "false") +
                  R"(,"authentication":"sql","DefaultTimeout":5000000000})");
    RunOptions options;
    options.workDir = work_.path();
    options.stdinText = "n\n";  // keep the settings, so they are tested
    options.timeout = std::chrono::seconds(60);
    options.env = {
        {"HOME", home_.path()}, {"KORVEL_API_BASE_URL", service_.BaseURL()}, {"TZ", "UTC"}};
    return RunProgram(KORVEL_CLI_PATH, {"sync", "configure", "--database", "sqlserver"}, options);
  }
  TempDir certDir_;
  TestCertificate cert_ = MakeTestCertificate(certDir_.path());
};

TEST_F(SqlServerTls, ThePasswordGoesOnlyWhereTheSettingsAllow) {
  using Server = TdsListener::Server;
  struct Case {
    std::string name;
    bool encrypt, trust;
    Server server;
    int clientEncryption;  // 0: login only, 1: everything
    bool loginSent;        // under TLS; never in clear
  };
  const Case cases[] = {
      {"encrypted, certificate checked", true, false, Server::LikeSqlServer, 1, false},
      {"login only, certificate checked", false, false, Server::LikeSqlServer, 1, false},
      {"certificate checked, server claims no encryption", false, false, Server::NoEncryption, 1,
       false},
      {"encrypted, certificate trusted", true, true, Server::LikeSqlServer, 1, true},
      {"login only, certificate trusted", false, true, Server::LikeSqlServer, 0, true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(LogFile());
    TdsListener server(cert_.certFile, cert_.keyFile, c.server);
    const RunResult r = Configure(server.Port(), c.encrypt, c.trust);
    ASSERT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.exitCode, 1) << c.name;  // no real server behind it, whatever happens
    const auto seen = server.Observed();
    EXPECT_EQ(seen.clientEncryption, c.clientEncryption) << c.name;
    EXPECT_EQ(seen.handshakeDone, c.loginSent) << c.name;
    EXPECT_EQ(seen.loginUnderTls, c.loginSent) << c.name;
    EXPECT_FALSE(seen.loginInClear) << c.name;
    if (!c.trust) {
      EXPECT_NE(
          ReadFile(LogFile()).find(JSONEscaped("(the server's certificate must be trusted by this "
                                               "system and name the host \"127.0.0.1\"; set "
                                               "Trust Server Certificate to accept it unchecked)")),
          std::string::npos)
          << c.name << r.out;
    }
    EXPECT_EQ((r.out + r.err + ReadFile(LogFile())).find(kPassword), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace korvel::testing
