// Which backend a command works on when --database is not given: the only one configured, and
// removing a backend's settings.

#include "sync/backends.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/memory_secret_store.hpp"
#include "support/test_support.hpp"

namespace korvel::sync {
namespace {

class BackendChoice : public ::testing::Test {
 protected:
  void Configure(const std::string& file) {
    std::filesystem::create_directories(home_.path() + "/.korvel-cli");
    testing::WriteFile(home_.path() + "/.korvel-cli/" + file, "{}");
  }
  std::string Chosen() {
    auto backend = ChooseBackend(std::nullopt);
    return backend ? backend->name : "error: " + backend.error().message();
  }

  testing::TempDir home_;
  testing::EnvGuard homeEnv_{testing::kHomeVariable, home_.path()};
};

TEST_F(BackendChoice, TheOnlyConfiguredBackendElseSqlServer) {
  // Every build, the Windows program's too, has all three.
  std::vector<std::string> built;
  for (const BackendName& b : BuiltBackends()) built.push_back(b.name);
  EXPECT_EQ(built, (std::vector<std::string>{"sqlserver", "postgres", "gpkg"}));

  EXPECT_EQ(Chosen(), "sqlserver");  // nothing configured
  Configure("postgres.json");
  EXPECT_EQ(Chosen(), "postgres");
  std::filesystem::remove(home_.path() + "/.korvel-cli/postgres.json");
  Configure("gpkg.json");
  EXPECT_EQ(Chosen(), "gpkg");

  // A name given always wins, even one that is not configured.
  auto given = ChooseBackend(std::string_view(" SQLServer "));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->name, "sqlserver");
  auto unknown = ChooseBackend(std::string_view("oracle"), "cache export");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "no cache export for database backend \"oracle\"");
}

// Two backends configured and none named: no guess (the nightly job once went to a SQL Server
// its user never had); the message names them and the flag that chooses, for sync and for cache.
TEST_F(BackendChoice, SeveralConfiguredAndNoneNamedAsksWhich) {
  Configure("gpkg.json");
  Configure("sql_server.json");
  EXPECT_EQ(Chosen(),
            "error: several database backends are configured: SQL Server (sql_server.json), "
            "GeoPackage (gpkg.json); say which with --database sqlserver or --database gpkg, or "
            "remove the settings of one you no longer use with 'korvel-cli sync unconfigure "
            "--database <name>'");
  auto cache = ChooseBackend(std::nullopt, "cache export", "-database");
  ASSERT_FALSE(cache);
  EXPECT_NE(cache.error().message().find("say which with -database sqlserver or -database gpkg"),
            std::string::npos);
  auto given = ChooseBackend(std::string_view("gpkg"));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->name, "gpkg");
  EXPECT_EQ(ConfiguredBackends().size(), 2u);
}

// Removing a backend's settings takes its password out of the secret store too; a store that
// cannot be reached stops it before anything is removed.
TEST_F(BackendChoice, RemovingSettingsTakesThePasswordAlong) {
  auto sqlserver = FindBackend("sqlserver");
  auto gpkg = FindBackend("gpkg");
  ASSERT_TRUE(sqlserver && gpkg);
  EXPECT_EQ(sqlserver->secretAccount, "sqlserver-password");
  EXPECT_EQ(gpkg->secretAccount, "");
  testing::MemorySecretStore store;
  Configure("sql_server.json");
  Configure("gpkg.json");
  store.secrets["sqlserver-password"] = "s3cret";
  store.secrets["api-token"] = "token";

  store.failure = "the keyring is locked";
  auto locked = RemoveSettings(*sqlserver, store);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(),
            "could not remove the stored SQL Server password, so its settings stay as they are: "
            "the keyring is locked");
  EXPECT_TRUE(std::filesystem::exists(home_.path() + "/.korvel-cli/sql_server.json"));

  store.failure.reset();
  auto removed = RemoveSettings(*sqlserver, store);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(removed->file && removed->password);
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/.korvel-cli/sql_server.json"));
  EXPECT_EQ(store.secrets, (std::map<std::string, std::string>{{"api-token", "token"}}));
  EXPECT_EQ(Chosen(), "gpkg");  // the one left is the one used

  removed = RemoveSettings(*sqlserver, store);  // nothing left to remove
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->file || removed->password);
  removed = RemoveSettings(*gpkg, store);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->file);
  EXPECT_FALSE(removed->password);
  EXPECT_EQ(Chosen(), "sqlserver");
}

TEST_F(BackendChoice, AFolderInPlaceOfTheSettingsFileIsNotAConfiguration) {
  std::filesystem::create_directories(home_.path() + "/.korvel-cli/postgres.json");
  EXPECT_EQ(Chosen(), "sqlserver");
}

}  // namespace
}  // namespace korvel::sync
