// Which backend a command works on when --database is not given: the only one configured.

#include "sync/backends.hpp"

#include <gtest/gtest.h>

#include <filesystem>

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
  const std::vector<BackendName> built = BuiltBackends();
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(built.front().name, "sqlserver");
  const bool hasPostgres = built.size() > 1 && built[1].name == "postgres";

  EXPECT_EQ(Chosen(), "sqlserver");  // nothing configured
  Configure("postgres.json");
  // A build without PostgreSQL (the Windows program) does not count its settings.
  EXPECT_EQ(Chosen(), hasPostgres ? "postgres" : "sqlserver");
  Configure("sql_server.json");
  EXPECT_EQ(Chosen(), "sqlserver");  // both
  std::filesystem::remove(home_.path() + "/.korvel-cli/postgres.json");
  EXPECT_EQ(Chosen(), "sqlserver");
  // Every build has the GeoPackage backend.
  std::filesystem::remove(home_.path() + "/.korvel-cli/sql_server.json");
  Configure("gpkg.json");
  EXPECT_EQ(Chosen(), "gpkg");
  Configure("sql_server.json");
  EXPECT_EQ(Chosen(), "sqlserver");

  // A name given always wins, even one that is not configured.
  auto given = ChooseBackend(std::string_view(" SQLServer "));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->name, "sqlserver");
  auto unknown = ChooseBackend(std::string_view("oracle"), "cache export");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "no cache export for database backend \"oracle\"");
}

TEST_F(BackendChoice, AFolderInPlaceOfTheSettingsFileIsNotAConfiguration) {
  if (BuiltBackends().size() < 2) GTEST_SKIP() << "one backend in this build";
  std::filesystem::create_directories(home_.path() + "/.korvel-cli/postgres.json");
  EXPECT_EQ(Chosen(), "sqlserver");
}

}  // namespace
}  // namespace korvel::sync
