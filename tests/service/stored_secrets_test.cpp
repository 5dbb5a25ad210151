// What the built program says and does about what the real secret store holds: no token stored
// (never registered, or removed by deregister_token) is said as such before the service is
// called; a backend's settings are removed with their password.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/secret_store.hpp"
#include "service/credentials.hpp"
#include "support/cli_fixture.hpp"

namespace korvel::testing {
namespace {

constexpr const char* kToken = "kv_live_5d1e0b";
constexpr const char* kNoToken =
    "no API token is stored for this user and KORVEL_AUTH_TOKEN is not set: run 'korvel-cli "
    "register_token' to store one";

class StoredSecrets : public CliTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Store().Remove(service::kTokenSecretAccount));
    ASSERT_TRUE(Store().Remove("sqlserver-password"));
  }
  static platform::SecretStore& Store() { return platform::UserSecretStore(); }
};

// Never registered, and registered then removed: a pull and a report run say that no token is
// stored and how to get one, and never reach the service, whose answer would read as a wrong
// token. With KORVEL_AUTH_TOKEN set they go on.
TEST_F(StoredSecrets, NoTokenStoredIsSaidBeforeTheServiceIsCalled) {
  std::filesystem::create_directories(AuthDir());
  const std::string mirror = work_ / "m.gpkg";
  WriteFile(AuthDir() + "/gpkg.json", R"({"path":")" + mirror + R"(","geometry_epsg":28355})");
  WriteFile(work_ / "reports.json",
            R"({"version":1,"log_file":"runner.log","reports":[{"name":"a","template_id":"t",)"
            R"("output_location":"out"}]})");
  auto expectNoToken = [&](const char* when) {
    const size_t before = service_.Requests().size();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"sync", "pull", "--database", "gpkg"},
          std::vector<std::string>{"reports", work_ / "reports.json"}}) {
      const RunResult r = Cli(args);
      EXPECT_EQ(r.exitCode, 1) << when << " " << args[0] << "\n" << r.out;
      EXPECT_NE(r.out.find(kNoToken), std::string::npos) << when << " " << args[0] << "\n" << r.out;
      EXPECT_NE(r.out.find("set KORVEL_AUTH_TOKEN, with KORVEL_DEVICE_ID"), std::string::npos);
    }
    EXPECT_EQ(service_.Requests().size(), before) << when;
    EXPECT_FALSE(std::filesystem::exists(mirror)) << when;  // nothing started
  };
  expectNoToken("never registered");

  service_.AcceptToken(kToken);
  service_.ScriptApi("POST", "/v1/offline/devices/register", {ScriptedAnswer(200, "{}")});
  ASSERT_EQ(Cli({"register_token"}, std::string(kToken) + "\n").exitCode, 0);
  ASSERT_EQ(Cli({"deregister_token"}).exitCode, 0);
  expectNoToken("after deregister_token");

  // The variable stands in for the store: the pull goes on to the service.
  const RunResult r =
      Cli({"sync", "pull", "--database", "gpkg"}, "", {{"KORVEL_AUTH_TOKEN", kToken}});
  EXPECT_EQ(r.out.find(kNoToken), std::string::npos) << r.out;
  EXPECT_FALSE(service_.Requests().empty());
}

// Two backends configured: no guess, the command names both; `sync unconfigure` removes one's
// settings file and its password from the secret store, and the other is used from then on.
TEST_F(StoredSecrets, UnconfigureRemovesTheSettingsAndTheStoredPassword) {
  std::filesystem::create_directories(AuthDir());
  WriteFile(AuthDir() + "/sql_server.json",
            R"({"server":"db01","port":1433,"database":"d","geometry_epsg":0,)"
            R"("username":"u","authentication":"sql"})");
  WriteFile(AuthDir() + "/gpkg.json",
            R"({"path":")" + (work_ / "m.gpkg") + R"(","geometry_epsg":0})");
  ASSERT_TRUE(Store().Set("sqlserver-password", "Korvel CLI SQL Server password", "pw-1"));
  ASSERT_TRUE(Store().Set(service::kTokenSecretAccount, "Korvel CLI API token", kToken));

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sync", "status"}, std::vector<std::string>{"sync", "rebuild"},
        std::vector<std::string>{"cache", "-o", work_.path()}}) {
    const RunResult r = Cli(args, "", {{"KORVEL_AUTH_TOKEN", kToken}});
    EXPECT_EQ(r.exitCode, 1) << args[1] << "\n" << r.out;
    EXPECT_NE(r.out.find("several database backends are configured: SQL Server "
                         "(sql_server.json), GeoPackage (gpkg.json)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("SQL Server connection state is not available"), std::string::npos);
  }

  RunResult r = Cli({"sync", "unconfigure"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("sync unconfigure needs --database"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(AuthDir() + "/sql_server.json"));

  r = Cli({"sync", "unconfigure", "--database", "sqlserver"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Removed the SQL Server settings (sql_server.json and the password in the "
                       "secret store); the mirror itself is left as it is"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(AuthDir() + "/sql_server.json"));
  EXPECT_EQ(Store().Get("sqlserver-password").value(), std::nullopt);
  EXPECT_EQ(Store().Get(service::kTokenSecretAccount).value(), kToken);  // untouched
  EXPECT_TRUE(std::filesystem::exists(AuthDir() + "/gpkg.json"));

  // The one left is the one used: its file is not there yet.
  r = Cli({"sync", "status"});
  EXPECT_EQ(r.exitCode, 4) << r.out;
  EXPECT_TRUE(r.out.starts_with(
      "Mirror:           GeoPackage (--database gpkg)\nRead from:        " + (work_ / "m.gpkg") +
      "\n"))
      << r.out;

  r = Cli({"sync", "unconfigure", "--database", "sqlserver"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("No SQL Server settings were stored; nothing was removed"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace korvel::testing
