// `korvel-cli sync configure --database postgres` as a user runs it: the built program, a real
// PostgreSQL + PostGIS server and the real secret store.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "db/postgres/settings.hpp"
#include "platform/secret_store.hpp"
#include "support/postgres_fixture.hpp"
#include "support/test_support.hpp"

namespace korvel::testing {
namespace {

// Upper-cases byte by byte; the cast to unsigned char keeps std::toupper defined for bytes above
// 127.
std::string ToUpper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Gives each test its own HOME and working directory, and a secret store with no PostgreSQL
// password left over from an earlier test.
class SyncConfigure : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    // A skipped test has no server; it returns before touching the user's secret store.
    if (IsSkipped()) return;
    ASSERT_TRUE(platform::UserSecretStore().Remove(db::kPostgresPasswordAccount));
  }

  // Feeds the answers on stdin to the built CLI. HOME points at the temporary home, so the
  // settings land under it. Entries set to nullopt leave those variables unset, and the API
  // address is port 1 on loopback.
  RunResult Configure(const std::string& answers, const std::string& database = "postgres") {
    RunOptions options;
    options.workDir = work_.path();
    options.stdinText = answers;
    options.env = {{"HOME", home_.path()},
                   {"KORVEL_AUTH_TOKEN", std::nullopt},
                   {"KORVEL_CLI_LOG", std::nullopt},
                   {"KORVEL_API_BASE_URL", "http://127.0.0.1:1/api"}};
    return RunProgram(KORVEL_CLI_PATH, {"sync", "configure", "--database", database}, options);
  }

  // The answers to the seven questions, each followed by a line break.
  std::string Answers(const std::string& port, const std::string& db, const std::string& password,
                      const std::string& epsg = "28355") const {
    // The answers go in prompt order: host, port, database, EPSG, user, password and SSL mode,
    // which is always disable.
    const auto s = Settings();
    return s.host + "\n" + port + "\n" + db + "\n" + epsg + "\n" + s.user + "\n" + password +
           "\ndisable\n";
  }
  std::string Port() const { return std::to_string(Settings().port); }
  // This lies under the temporary HOME, so each test starts without settings unless it writes
  // them.
  std::string SettingsFile() const { return home_.path() + "/.korvel-cli/postgres.json"; }
  std::string Log() const { return ReadFile(work_.path() + "/korvelcli.log"); }

  TempDir home_;
  TempDir work_;
};

// Each bad answer is followed by a good one: "abc" for the port, 0 for the EPSG and "whatever" for
// the SSL mode are refused and asked again, so the run still ends successfully.
TEST_F(SyncConfigure, AsksTestsStoresAndCreatesTheSchema) {
  const std::string password = Settings().password;
  // A bad port is asked again; an EPSG out of range too.
  const auto s = Settings();
  const std::string answers = s.host + "\nabc\n" + Port() + "\n" + database_ + "\n0\n28355\n" +
                              s.user + "\n" + password + "\nwhatever\ndisable\n";
  const RunResult r = Configure(answers);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("could not parse int value from 'abc'"), std::string::npos);
  EXPECT_NE(r.out.find("geometry EPSG must be an integer between 1 and 999999 matching your Korvel "
                       "Default EPSG"),
            std::string::npos);
  EXPECT_NE(
      r.out.find(
          "SSL mode must be one of disable, allow, prefer, require, verify-ca or verify-full"),
      std::string::npos);
  EXPECT_NE(r.out.find("Sync configure completed successfully."), std::string::npos);

  // The settings file holds every answer except the password, written as fixed, indented JSON, so
  // any change in key order or spacing shows up here.
  EXPECT_EQ(ReadFile(SettingsFile()),
            "{\n  \"server\": \"" + s.host + "\",\n  \"port\": " + Port() +
                ",\n  \"database\": \"" + database_ +
                "\",\n  \"geometry_epsg\": 28355,\n  \"username\": \"" + s.user +
                "\",\n  \"sslmode\": \"disable\",\n  \"DefaultTimeout\": 15000000000\n}");
  EXPECT_EQ(FileMode(SettingsFile()), 0600u);
  // The password only reaches the secret store; the next two checks make sure it appears in
  // neither the program's output nor its log.
  EXPECT_EQ(platform::UserSecretStore().Get(db::kPostgresPasswordAccount).value(), password);
  EXPECT_EQ(r.out.find(password), std::string::npos);
  EXPECT_EQ(Log().find(password), std::string::npos);

  // The batch log, the answer's parts, 12 raw tables, classifications, assets, components,
  // geometry and layer styles; the geometry catalogue is PostGIS's own view.
  EXPECT_EQ(
      Scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public' AND "
             "table_type = 'BASE TABLE' AND table_name <> 'spatial_ref_sys'"),
      "19");
  // The four korvel views are the general one and the line, point and polygon views listed below.
  EXPECT_EQ(
      Scalar("SELECT count(*) FROM information_schema.views WHERE table_schema = 'public' AND "
             "table_name LIKE 'korvel%'"),
      "4");
  // Each view shows up in PostGIS's geometry_columns with the EPSG given as its SRID, so the views
  // carry the chosen projection.
  EXPECT_EQ(Scalar("SELECT string_agg(f_table_name || ':' || srid, ',' ORDER BY f_table_name) FROM "
                   "geometry_columns "
                   "WHERE f_table_name LIKE 'korvel_asset_components%'"),
            "korvel_asset_components:28355,korvel_asset_components_line:28355,korvel_asset_"
            "components_point:28355,"
            "korvel_asset_components_polygon:28355");
}

// A second run that answers "n" keeps the settings but still applies the schema. The dropped view
// comes back, and the inserted row survives.
TEST_F(SyncConfigure, KeepingTheSettingsStillInitialisesAndKeepsRows) {
  ASSERT_EQ(Configure(Answers(Port(), database_, Settings().password)).exitCode, 0);
  Exec(
      "INSERT INTO korvel_assets (asset_record_id, asset_config_id, asset_custom_data) VALUES "
      "('a1', 'c1', '{}')");
  Exec("DROP VIEW korvel_asset_components_point");
  // A single "n" is the only answer, because keeping the settings asks nothing more.
  const RunResult r = Configure("n\n");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Existing PostgreSQL configuration was found.\n\nChange these connection "
                       "settings? [y/N]\n"
                       "(Default: false): "),
            std::string::npos);
  EXPECT_NE(r.out.find("Done! Existing PostgreSQL connection configuration has been retained."),
            std::string::npos);
  EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_assets"), "1");
  EXPECT_EQ(Scalar("SELECT count(*) FROM information_schema.views WHERE table_name = "
                   "'korvel_asset_components_point'"),
            "1");
}

// Only the EPSG changes, yet every view is registered again with the new SRID.
TEST_F(SyncConfigure, ChangedEPSGReregistersTheViews) {
  ASSERT_EQ(Configure(Answers(Port(), database_, Settings().password)).exitCode, 0);
  // Change the settings: every answer but the EPSG is its default (the password kept masked).
  const RunResult r = Configure("y\n\n\n\n7844\n\n\n\n");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // DISTINCT returns this single value only if all four views now use 7844.
  EXPECT_EQ(Scalar("SELECT DISTINCT srid FROM geometry_columns WHERE f_table_name LIKE "
                   "'korvel_asset_components%'"),
            "7844");
}

TEST_F(SyncConfigure, TestFailuresSayWhatIsWrong) {
  struct Case {
    std::string answers;
    std::string error;
  };
  // The log is JSON, so the quotes around the database name appear escaped there. The upper-cased
  // name fails with the same authentication message as a wrong password.
  const Case cases[] = {
      {Answers("1", database_, Settings().password),
       "could not reach PostgreSQL at 127.0.0.1:1: dial tcp 127.0.0.1:1: connection refused"},
      {Answers(Port(), database_, "wrong-password"),
       "could not authenticate to PostgreSQL database \\\"" + database_ + "\\\": "},
      {Answers(Port(), ToUpper(database_), Settings().password),
       "could not authenticate to PostgreSQL database \\\"" + ToUpper(database_) + "\\\": "},
  };
  for (const auto& c : cases) {
    // Each case starts from no settings file and no log, so the log checks see only this run.
    std::filesystem::remove(SettingsFile());
    std::filesystem::remove(work_.path() + "/korvelcli.log");
    const RunResult r = Configure(c.answers);
    EXPECT_EQ(r.exitCode, 1) << c.error;
    EXPECT_NE(Log().find("\"error\":\"" + c.error), std::string::npos) << Log();
    // A failed connection test still leaves the settings file in place.
    EXPECT_TRUE(FileExists(SettingsFile()));  // kept, so the next run offers these values
    EXPECT_EQ(Log().find("wrong-password"), std::string::npos);
  }
  // No case got past the connection test, so the schema was never created.
  EXPECT_EQ(Scalar("SELECT count(*) FROM information_schema.tables WHERE table_name = "
                   "'_korvel_sync_batches'"),
            "0");
}

TEST_F(SyncConfigure, ADatabaseNotInUTF8IsRefusedWhole) {
  Exec("SELECT 1");  // the test database exists; make a second one in LATIN1
  auto admin = Settings();
  admin.database = "postgres";
  // Connects to the postgres database as the test's login to create the second database.
  auto db = db::postgres::Open(admin);
  const std::string latin = database_ + "_latin";
  // template0 is needed because a database whose encoding differs from template1's cannot be
  // copied from it.
  ASSERT_TRUE(
      db->QueryAll(db::DeadlineIn(std::chrono::seconds(30)),
                   "CREATE DATABASE " + latin +
                       " ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"));
  const RunResult r = Configure(Answers(Port(), latin, Settings().password));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(Log().find("could not apply PostgreSQL schema 0001_database_check.sql: ERROR:  The "
                       "sync database must use "
                       "UTF8 encoding."),
            std::string::npos)
      << Log();
  (void)db->QueryAll(db::DeadlineIn(std::chrono::seconds(30)),
                     "DROP DATABASE " + latin + " WITH (FORCE)");
}

TEST_F(SyncConfigure, ALoginThatMayNotInstallPostGISIsToldSo) {
  auto admin = Settings();
  admin.database = "postgres";
  auto db = db::postgres::Open(admin);
  const std::string bare = database_ + "_bare";
  const std::string role = database_ + "_user";
  const auto deadline = [] { return db::DeadlineIn(std::chrono::seconds(30)); };
  // The new role owns the empty database but gets no other rights, so it is stopped at the PostGIS
  // check.
  ASSERT_TRUE(db->QueryAll(deadline(), "CREATE ROLE " + role + " LOGIN PASSWORD 'role-pw-1'"));
  ASSERT_TRUE(db->QueryAll(deadline(), "CREATE DATABASE " + bare + " OWNER " + role));
  const auto s = Settings();
  // The answers are written out by hand because the user and password belong to the new role, not
  // to the fixture's settings.
  const RunResult r = Configure(s.host + "\n" + Port() + "\n" + bare + "\n28355\n" + role +
                                "\nrole-pw-1\ndisable\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(Log().find("could not apply PostgreSQL schema 0001_database_check.sql: ERROR:  PostGIS "
                       "is not installed in "
                       "database " +
                       bare + " and this login may not install it"),
            std::string::npos)
      << Log();
  (void)db->QueryAll(deadline(), "DROP DATABASE " + bare + " WITH (FORCE)");
  (void)db->QueryAll(deadline(), "DROP ROLE " + role);
}

TEST_F(SyncConfigure, BackendNamesAreComparedLoweredAndTrimmed) {
  // The backend name is given with a trailing space. The error quotes it exactly as typed, while
  // matching trims it and ignores case, so " PostGres" below is accepted.
  const RunResult other = Configure("", "Oracle ");
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_NE(Log().find("\"error\":\"no sync handler for database backend \\\"Oracle \\\"\""),
            std::string::npos)
      << Log();
  const RunResult mixed = Configure(Answers(Port(), database_, Settings().password), " PostGres");
  EXPECT_EQ(mixed.exitCode, 0) << mixed.out;
}

}  // namespace
}  // namespace korvel::testing
