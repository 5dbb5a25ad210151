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
  // Every build, the Windows program's too, has all three.
  std::vector<std::string> built;
  for (const BackendName& b : BuiltBackends()) built.push_back(b.name);
  EXPECT_EQ(built, (std::vector<std::string>{"sqlserver", "postgres", "gpkg"}));

  EXPECT_EQ(Chosen(), "sqlserver");  // nothing configured
  Configure("postgres.json");
  EXPECT_EQ(Chosen(), "postgres");
  Configure("sql_server.json");
  EXPECT_EQ(Chosen(), "sqlserver");  // both
  std::filesystem::remove(home_.path() + "/.korvel-cli/postgres.json");
  EXPECT_EQ(Chosen(), "sqlserver");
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
  std::filesystem::create_directories(home_.path() + "/.korvel-cli/postgres.json");
  EXPECT_EQ(Chosen(), "sqlserver");
}

}  // namespace
}  // namespace korvel::sync
