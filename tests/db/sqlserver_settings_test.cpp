/*
 * Checks how SQLServerConnectionState reads, validates, stores and uses the SQL Server settings:
 * sql_server.json under a temporary home, with the password from an in-memory secret store or
 * KORVEL_SQLSERVER_PASSWORD, written back without the password, and turned into ODBC connection
 * strings, a FreeTDS config section and the answers of the interactive Configure dialogue. The
 * fixture gives each test a fresh home folder through TempDir and EnvGuard, so ReadDBConfig and
 * Save touch only that folder's file. Valid() builds the settings most cases start from and then
 * change in one place. Separate tests cover the timeout rounding, the driver kind told from its
 * library, the apply statement and the server version check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/strings.hpp"
#include "db/sqlserver/backend.hpp"
#include "db/sqlserver/settings.hpp"
#include "support/memory_secret_store.hpp"
#include "support/test_support.hpp"
#include "sync/console_dialogue.hpp"

namespace korvel::db {
namespace {

using testing::EnvGuard;
using testing::ReadFile;
using testing::WriteFile;

// The members are constructed in declaration order, so home_ exists before homeEnv_ reads its path
// to set the home variable.
class SqlServerSettingsTest : public ::testing::Test {
 protected:
  // ReadDBConfig and Save find this path through the home variable that homeEnv_ sets.
  std::string File() const { return home_.path() + "/.korvel-cli/sql_server.json"; }
  SQLServerSettings Valid() const {
    SQLServerSettings s = SQLServerConnectionState::Defaults();
    s.Server = "db01";
    s.Database = "Mirror";
    s.GeometryEPSG = 28355;
    s.Username = "korvel";
    // The ';' and '}' make the connection string quote the password: it appears there as
    // PWD={p;w}}d}, braced, with the closing brace doubled.
    s.Password = "p;w}d";
    s.Authentication = "sql";
    s.Loaded = true;
    return s;
  }
  testing::TempDir home_;
  EnvGuard homeEnv_{testing::kHomeVariable, home_.path()};
  testing::MemorySecretStore store_;
};

// With no file, ReadDBConfig still succeeds, with Loaded false and the Defaults values. With a
// file, keys it lacks come out as zero or false, not as defaults: Port 0 and Encrypt false. The
// timeout is 15 s in both cases because a DefaultTimeout of zero maps to 15 s.
TEST_F(SqlServerSettingsTest, DefaultsWithoutAFileAndNoneWithOne) {
  auto none = SQLServerConnectionState::ReadDBConfig(store_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Loaded);
  EXPECT_EQ(none->Port, 1433);
  EXPECT_TRUE(none->Encrypt);
  EXPECT_TRUE(none->TrustServerCertificate);
  EXPECT_EQ(SQLServerConnectionState(*none, store_).GetDefaultTimeout(), std::chrono::seconds(15));

  WriteFile(File(), R"({"server":"db01","authentication":"integrated"})");
  auto partial = SQLServerConnectionState::ReadDBConfig(store_);
  ASSERT_TRUE(partial);
  EXPECT_TRUE(partial->Loaded);
  EXPECT_EQ(partial->Port, 0);
  EXPECT_FALSE(partial->Encrypt);
  EXPECT_EQ(SQLServerConnectionState(*partial, store_).GetDefaultTimeout(),
            std::chrono::seconds(15));
}

// A plain "password" key in the file is still read. Save moves it into the secret store and leaves
// it out of the file, and the next read finds it in the store.
TEST_F(SqlServerSettingsTest, FileOfAnEarlierReleaseKeepsItsPasswordUntilTheNextWrite) {
  WriteFile(
      File(),
      R"({"server":"db01","port":1433,"database":"d","geometry_epsg":7844,"username":"u",)"
      R"("password":"old-secret","encrypt":true,"trust_server_certificate":false,"authentication":"sql",)"
      R"("DefaultTimeout":0})");
  auto s = SQLServerConnectionState::ReadDBConfig(store_);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Password, "old-secret");
  ASSERT_TRUE(SQLServerConnectionState(*s, store_).Save());
  EXPECT_EQ(ReadFile(File()).find("password"), std::string::npos);
  EXPECT_EQ(store_.secrets[kSQLServerPasswordAccount], "old-secret");
  EXPECT_EQ(SQLServerConnectionState::ReadDBConfig(store_)->Password, "old-secret");
}

// A scheduled run with no desktop session cannot reach the secret store: the password comes from
// KORVEL_SQLSERVER_PASSWORD, and without it the message says what to set.
TEST_F(SqlServerSettingsTest, WithoutTheSecretStoreThePasswordComesFromTheEnvironment) {
  const std::string sql =
      R"({"server":"db01","port":1433,"database":"d","geometry_epsg":7844,"username":"u",)"
      R"("encrypt":true,"trust_server_certificate":false,"authentication":"sql"})";
  WriteFile(File(), sql);
  const std::string unreachable =
      "secret store: could not connect: Cannot autolaunch D-Bus without X11 $DISPLAY";
  struct Case {
    std::optional<std::string> failure;  // of the store
    std::optional<std::string> stored;
    std::optional<std::string> variable;
    std::string want;  // the password, or "error"
  };
  // Fields are the store's failure, the stored password and the variable. A failing store falls
  // back to a non-empty variable, and an empty or unset variable is an error. A working store's
  // value wins over the variable. When neither has a password, the result is an empty one, not an
  // error.
  const Case cases[] = {
      {unreachable, std::nullopt, "from-env", "from-env"},
      {unreachable, std::nullopt, "", "error"},  // empty counts as unset
      {unreachable, std::nullopt, std::nullopt, "error"},
      {std::nullopt, std::nullopt, "from-env", "from-env"},  // the store holds none
      {std::nullopt, "stored", "from-env", "stored"},        // the store's wins
      {std::nullopt, std::nullopt, std::nullopt, ""},        // nothing anywhere: the login says so
  };
  for (const Case& c : cases) {
    store_.failure = c.failure;
    // Each case starts from an empty store. The EnvGuard lives for one iteration only, so no
    // case's variable carries over into the next.
    store_.secrets.clear();
    if (c.stored) store_.secrets[kSQLServerPasswordAccount] = *c.stored;
    EnvGuard variable(kSQLServerPasswordVariable, c.variable);
    auto s = SQLServerConnectionState::ReadDBConfig(store_);
    // The error quotes the store's failure text verbatim and then names both environment
    // variables.
    if (c.want == "error") {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(),
                "could not read the SQL Server password: " + unreachable +
                    "; for runs without the secret store set KORVEL_SQLSERVER_PASSWORD, and "
                    "KORVEL_AUTH_TOKEN for the API token");
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->Password, c.want);
  }
  // Integrated authentication needs no password and reads none.
  WriteFile(File(), R"({"server":"db01","authentication":"integrated"})");
  store_.failure = unreachable;
  EXPECT_TRUE(SQLServerConnectionState::ReadDBConfig(store_));
}

// Save writes the keys in a fixed order with two-space indentation and no trailing newline.
// DefaultTimeout is written in nanoseconds (15000000000 for 15 s), and the password is left out.
TEST_F(SqlServerSettingsTest, WrittenInKeyOrderWithoutThePassword) {
  SQLServerSettings s = Valid();
  ASSERT_TRUE(SQLServerConnectionState(s, store_).Save());
  EXPECT_EQ(
      ReadFile(File()),
      "{\n  \"server\": \"db01\",\n  \"port\": 1433,\n  \"database\": \"Mirror\",\n  "
      "\"geometry_epsg\": 28355,\n"
      "  \"username\": \"korvel\",\n  \"encrypt\": true,\n  \"trust_server_certificate\": true,\n"
      "  \"authentication\": \"sql\",\n  \"DefaultTimeout\": 15000000000\n}");
  // The file is made readable and writable by its owner only.
  EXPECT_EQ(testing::FileMode(File()), 0600u);
  s.Instance = "SQLEXPRESS";
  s.Username.clear();
  s.Authentication = "integrated";
  // The instance key comes right after geometry_epsg. Since "encrypt" follows it directly, the
  // empty username is not written at all.
  EXPECT_NE(SQLServerConnectionState(s, store_).Encode().find(
                "\"geometry_epsg\": 28355,\n  \"instance\": \"SQLEXPRESS\",\n  \"encrypt\""),
            std::string::npos);
}

// A folder holding a child at the config file's path makes the final rename fail even for root.
// The stored password must still be the earlier one afterwards.
TEST_F(SqlServerSettingsTest, AFailedSaveKeepsThePasswordStoredBefore) {
  store_.secrets[kSQLServerPasswordAccount] = "old-password";
  // A folder in the file's place makes the write fail, for root too.
  std::filesystem::create_directories(File() + "/blocker");
  auto saved = SQLServerConnectionState(Valid(), store_).Save();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("could not write SQL Server config: rename "))
      << saved.error().message();
  EXPECT_EQ(store_.secrets[kSQLServerPasswordAccount], "old-password");
}

// Traces: 0, -1 and -15 s all become 15 s. 500000000 ns stays 500 ms, and WholeSecondsUp gives the
// driver 1 s. 1.5 s gives 2.
TEST(DatabaseTimeouts, ZeroOrNegativeMeansFifteenSecondsAndFractionsRoundUp) {
  struct Case {
    int64_t nanoseconds;
    Duration timeout;
    int driverSeconds;
  };
  using std::chrono::milliseconds;
  const Case cases[] = {
      {0, std::chrono::seconds(15), 15},
      {-1, std::chrono::seconds(15), 15},  // once an assertion inside FreeTDS
      {-15000000000, std::chrono::seconds(15), 15},
      {500000000, milliseconds(500), 1},  // once 0 seconds, "wait for ever"
      {1500000000, milliseconds(1500), 2},
      {15000000000, std::chrono::seconds(15), 15},
  };
  for (const auto& c : cases) {
    SQLServerSettings s;
    s.DefaultTimeout = c.nanoseconds;
    // This state is built without a secret store; only the timeout is read from it.
    const Duration got = SQLServerConnectionState(s).GetDefaultTimeout();
    EXPECT_EQ(got, c.timeout) << c.nanoseconds;
    EXPECT_EQ(WholeSecondsUp(got), c.driverSeconds) << c.nanoseconds;
  }
}

TEST_F(SqlServerSettingsTest, DamagedFilesAreReported) {
  // Inputs: truncated JSON, a port given as a string, encrypt given as a string, and an array
  // instead of an object. Each must fail with the parse prefix rather than be read with defaults.
  for (const char* text : {"{", R"({"port":"1433"})", R"({"encrypt":"yes"})", "[]"}) {
    WriteFile(File(), text);
    auto s = SQLServerConnectionState::ReadDBConfig(store_);
    ASSERT_FALSE(s) << text;
    EXPECT_TRUE(s.error().message().starts_with("could not parse SQL Server config: "))
        << s.error().message();
  }
}

// With the FreeTDS kind the string names the korvel-cli-sqlserver section that FreeTDSConfig
// writes, instead of a host and port. The Driver value is bare only for the name FreeTDS; any
// other name is braced.
TEST_F(SqlServerSettingsTest, ConnectionStringsCarryEverySetting) {
  using odbc::DriverKind;
  SQLServerSettings s = Valid();
  // The syntax follows the driver's library, whatever name it is registered under: FreeTDS
  // finds the server in the section the connection string names (FreeTDSConfig).
  for (const char* name : {"FreeTDS", "SQL Server"}) {
    s.ODBCDriver = name;
    EXPECT_EQ(SQLServerConnectionState(s, store_).ConnectionString(DriverKind::FreeTDS),
              "Driver=" + std::string(name == std::string("FreeTDS") ? "FreeTDS" : "{SQL Server}") +
                  ";Servername=korvel-cli-sqlserver;Database=Mirror;UID=korvel;PWD={p;w}}d};");
  }
  // What Windows builds (Microsoft's driver, the default there): the keep-alive set, since no
  // deadline can close the driver's socket there.
  s.ODBCDriver = "ODBC Driver 18 for SQL Server";
  s.Server = "fe80::1";
  s.Port = 14330;
  s.Encrypt = false;
  s.TrustServerCertificate = false;
  s.Authentication = "integrated";
  s.Instance = "NAMED";  // with a port: only recorded
  const std::string tail =
      ";Encrypt=no;TrustServerCertificate=no;ConnectRetryCount=0;KeepAlive=30;"
      "KeepAliveInterval=1;Database=Mirror;Trusted_Connection=yes;";
  // An IPv6 address is bracketed and the port follows a comma. With a port set, the instance is
  // left out of both strings.
  EXPECT_EQ(SQLServerConnectionState(s, store_).ConnectionString(DriverKind::Other),
            "Driver={ODBC Driver 18 for SQL Server};Server=tcp:[fe80::1],14330" + tail);
  EXPECT_EQ(SQLServerConnectionState(s, store_).Address(), "[fe80::1]:14330");
  // Without a port the driver asks the SQL Server Browser for the named instance's.
  s.Server = "db01";
  s.Port = 0;
  // Without a port the server is written as host\instance, and Address gives the same form.
  EXPECT_EQ(SQLServerConnectionState(s, store_).ConnectionString(DriverKind::Other),
            "Driver={ODBC Driver 18 for SQL Server};Server=tcp:db01\\NAMED" + tail);
  EXPECT_EQ(SQLServerConnectionState(s, store_).Address(), "db01\\NAMED");
}

// The library decides, never the name a driver is registered under.
TEST(OdbcDriverKind, ToldByTheLibrary) {
  using odbc::DriverKind;
  // Only the file name counts, whatever the folder, in upper or lower case; an empty path is
  // Other.
  const std::pair<const char*, DriverKind> cases[] = {
      {"libtdsodbc.so", DriverKind::FreeTDS},
      {"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", DriverKind::FreeTDS},
      {"C:\\FreeTDS\\bin\\TDSODBC.DLL", DriverKind::FreeTDS},
      {"C:\\Windows\\system32\\SQLSRV32.dll", DriverKind::LegacySqlServer},
      {"SQLSRV32.DLL", DriverKind::LegacySqlServer},
      {"C:\\Windows\\system32\\msodbcsql18.dll", DriverKind::Other},
      {"/opt/microsoft/msodbcsql18/lib64/libmsodbcsql-18.3.so.2.1", DriverKind::Other},
      {"psqlodbcw.so", DriverKind::Other},
      {"", DriverKind::Other},
  };
  for (const auto& [library, kind] : cases) {
    EXPECT_EQ(odbc::KindOfDriverLibrary(library), kind) << library;
  }
}

TEST_F(SqlServerSettingsTest,
       FreeTDSChecksTheCertificateUnlessTrustedAndNeverSendsTheLoginInClear) {
  // This head is shared by every case below that has port 1433 and no instance.
  const std::string head =
      "[korvel-cli-sqlserver]\n\thost = db01\n\tport = 1433\n\ttds version = 7.4\n"
      "\tclient charset = UTF-8\n";
  const std::string checks = "\tca file = system\n\tcheck certificate hostname = yes\n";
  struct Case {
    bool encrypt, trust;
    std::string want;
  };
  // The encryption mode is "request" only when Encrypt is off and the certificate is trusted;
  // every other case is "require". The certificate checks are added whenever the certificate is
  // not trusted.
  const Case cases[] = {
      {true, true, head + "\tencryption = require\n"},
      {false, true,
       head + "\tencryption = request\n"},  // the login encrypted, the rest as the server likes
      {true, false, head + "\tencryption = require\n" + checks},
      // Checked: "request" would send the login in clear to a server claiming no encryption.
      {false, false, head + "\tencryption = require\n" + checks},
  };
  for (const auto& c : cases) {
    SQLServerSettings s = Valid();
    s.ODBCDriver = "FreeTDS";
    s.Encrypt = c.encrypt;
    s.TrustServerCertificate = c.trust;
    auto conf = SQLServerConnectionState(s, store_).FreeTDSConfig();
    ASSERT_TRUE(conf) << conf.error().message();
    EXPECT_EQ(*conf, c.want) << c.encrypt << c.trust;
    // The password never goes into the config; only the connection string carries it.
    EXPECT_EQ(conf->find(s.Password), std::string::npos);
  }
  // A named instance without a port: FreeTDS asks the SQL Server Browser for it. With a port
  // the instance is only recorded.
  SQLServerSettings named = Valid();
  named.Instance = "SQLEXPRESS";
  named.Port = 0;
  // Without a port an instance line takes the place of the port line; with port 1433 the text is
  // exactly the head.
  EXPECT_EQ(SQLServerConnectionState(named, store_).FreeTDSConfig().value(),
            "[korvel-cli-sqlserver]\n\thost = db01\n\tinstance = SQLEXPRESS\n\ttds version = "
            "7.4\n\tclient charset = UTF-8\n\tencryption = require\n");
  named.Port = 1433;
  EXPECT_EQ(SQLServerConnectionState(named, store_).FreeTDSConfig().value(),
            head + "\tencryption = require\n");
  // Rejected instance names: one with a newline that would add a config line, one with a space,
  // '#', ';', and one of 18 characters, over the limit of 16.
  for (const std::string instance : {"SQL\n\tca file = /tmp/mine.pem", "SQL EXPRESS", "SQL#1",
                                     "SQLEXPRESS;x", "A23456789012345678"}) {
    named.Instance = instance;
    named.Port = 0;
    auto conf = SQLServerConnectionState(named, store_).FreeTDSConfig();
    ASSERT_FALSE(conf) << instance;
    EXPECT_EQ(conf.error().message(), "SQL Server instance name " + Quote(instance) +
                                          " is not an instance name: at most 16 letters, digits, "
                                          "_ and $");
  }
  // Only host names and addresses go into the file: nothing that would add lines or comments.
  for (const std::string host :
       {"db01\n\tca file = /tmp/mine.pem", "db01 ; x", "db#1", "", "[::1]"}) {
    SQLServerSettings s = Valid();
    s.ODBCDriver = "FreeTDS";
    s.Server = host;
    auto conf = SQLServerConnectionState(s, store_).FreeTDSConfig();
    ASSERT_FALSE(conf) << host;
    EXPECT_EQ(conf.error().message(),
              "SQL Server host " + Quote(host) + " is not a host name or address");
  }
  for (const std::string host :
       {"fe80::1%eth0", "sql-01.corp.example", " db01 ", "10.0.0.5", "SQL_BOX"}) {
    SQLServerSettings s = Valid();
    s.Server = host;
    EXPECT_TRUE(SQLServerConnectionState(s, store_).FreeTDSConfig()) << host;
  }
}

// Each case changes one field of Valid() and expects the message of the first failed check,
// matched as a prefix. An instance is checked before the port range. Port 0 is refused without an
// instance but allowed with one, which gives the 0 to 65535 message. The last two cases pass every
// field check and fail only on connecting to a closed local port.
TEST_F(SqlServerSettingsTest, TestChecksInOrder) {
  struct Case {
    std::function<void(SQLServerSettings&)> change;
    std::string want;
  };
  const Case cases[] = {
      {[](SQLServerSettings& s) { s.Server = "  "; }, "SQL Server server is required"},
      {[](SQLServerSettings& s) { s.Port = 0; }, "SQL Server port must be between 1 and 65535"},
      {[](SQLServerSettings& s) { s.Port = 65536; }, "SQL Server port must be between 1 and 65535"},
      {[](SQLServerSettings& s) { s.Instance = "SQL EXPRESS", s.Port = 0; },
       "SQL Server instance name \"SQL EXPRESS\" is not an instance name"},
      {[](SQLServerSettings& s) { s.Instance = "SQLEXPRESS", s.Port = -1; },
       "SQL Server port must be between 0 and 65535 (0: the SQL Server Browser gives the "
       "instance's port)"},
      {[](SQLServerSettings& s) { s.Database = ""; }, "SQL Server database is required"},
      {[](SQLServerSettings& s) { s.Username = " "; },
       "SQL Server username is required for sql authentication"},
      {[](SQLServerSettings& s) { s.Password = ""; },
       "SQL Server password is required for sql authentication"},
      {[](SQLServerSettings& s) { s.Authentication = "SQL"; },
       "SQL Server authentication must be either sql or integrated"},
      {[](SQLServerSettings& s) { s.Server = "127.0.0.1", s.Port = 1; },
       "could not reach SQL Server at 127.0.0.1:1: dial tcp 127.0.0.1:1: connection refused"},
      {[](SQLServerSettings& s) { s.Server = "::1", s.Port = 1; },
       "could not reach SQL Server at [::1]:1: dial tcp [::1]:1: "},
  };
  for (const auto& c : cases) {
    SQLServerSettings s = Valid();
    c.change(s);
    auto st = SQLServerConnectionState(s, store_).Test();
    ASSERT_FALSE(st) << c.want;
    EXPECT_TRUE(st.error().message().starts_with(c.want)) << st.error().message();
  }
  // An EPSG code over 999999 is reported by OpenDB, and the message points to the configure
  // command.
  SQLServerSettings badEPSG = Valid();
  badEPSG.GeometryEPSG = 1000000;
  EXPECT_EQ(SQLServerConnectionState(badEPSG, store_).OpenDB().error().message(),
            "geometry EPSG must be an integer between 1 and 999999 matching your Korvel Default "
            "EPSG; run "
            "'korvel-cli sync configure --database sqlserver'");
}

TEST_F(SqlServerSettingsTest, ConfigureAsksTenQuestionsAndRetriesBadAnswers) {
  // Answers, in order: server db01; empty instance; 99999, refused and asked again; 1433;
  // database; EPSG; "SQL", refused because only lowercase is taken; sql; username; password; n for
  // encrypt; y for trust. That is ten questions, two of them asked twice.
  std::istringstream in("db01\n\n99999\n1433\nMirror\n28355\nSQL\nsql\nkorvel\nsecret\nn\ny\n");
  std::ostringstream out;
  cli::StreamReaderWriter rw(in, out);
  sync::ConsoleDialogue dialogue(rw);
  auto configured =
      SQLServerConnectionState(SQLServerConnectionState::Defaults(), store_).Configure(dialogue);
  ASSERT_TRUE(configured) << configured.error().message();
  // Configure hands back the state through its base type, hence the cast to read Settings and
  // Address.
  const auto& s = static_cast<const SQLServerConnectionState&>(**configured).Settings();
  EXPECT_TRUE(s.Loaded);
  EXPECT_EQ(s.Port, 1433);
  EXPECT_EQ(s.Authentication, "sql");
  EXPECT_EQ(s.Password, "secret");
  EXPECT_FALSE(s.Encrypt);
  EXPECT_TRUE(s.TrustServerCertificate);
  const std::string text = out.str();
  EXPECT_NE(text.find("SQL Server port must be a valid integer between 1 and 65535"),
            std::string::npos);
  EXPECT_NE(text.find("authentication method is required and must be either 'sql' or 'integrated'"),
            std::string::npos);
  EXPECT_NE(text.find("\nInstance name (optional - a named instance such as SQLEXPRESS; empty "
                      "for the default instance):\n(Default: ): "),
            std::string::npos);
  EXPECT_NE(text.find("\nPort Number\n(Default: 1433): "), std::string::npos);
  EXPECT_NE(text.find("\nTrust Server Certificate\n(Default: true): "), std::string::npos);
}

// With an instance name the port question says what 0 does and takes it; without one 0 is
// asked again. A name that is no instance name is asked again too.
TEST_F(SqlServerSettingsTest, ConfigureTakesPortZeroForANamedInstance) {
  // Two dialogues read from one stream. The first refuses "SQL EXPRESS" and then takes SQLEXPRESS
  // with port 0. The second has no instance, so 0 is refused and 1433 taken.
  std::istringstream in(
      "db01\nSQL EXPRESS\nSQLEXPRESS\n0\nMirror\n28355\nsql\nkorvel\nsecret\ny\ny\n"
      "db01\n\n0\n1433\nMirror\n28355\nsql\nkorvel\nsecret\ny\ny\n");
  std::ostringstream out;
  cli::StreamReaderWriter rw(in, out);
  sync::ConsoleDialogue dialogue(rw);
  // The same defaults object answers both dialogues, and the second result still gets its own port
  // from the answers.
  SQLServerConnectionState defaults(SQLServerConnectionState::Defaults(), store_);
  auto named = defaults.Configure(dialogue);
  ASSERT_TRUE(named) << named.error().message();
  const auto& s = static_cast<const SQLServerConnectionState&>(**named).Settings();
  EXPECT_EQ(s.Instance, "SQLEXPRESS");
  EXPECT_EQ(s.Port, 0);
  EXPECT_EQ(static_cast<const SQLServerConnectionState&>(**named).Address(), "db01\\SQLEXPRESS");
  const std::string text = out.str();
  EXPECT_NE(text.find("SQL Server instance name \"SQL EXPRESS\" is not an instance name"),
            std::string::npos);
  EXPECT_NE(text.find("\nPort Number (0: the SQL Server Browser on UDP port 1434 of the host "
                      "gives the instance's port; another: the instance listens there)\n"
                      "(Default: 1433): "),
            std::string::npos);

  auto plain = defaults.Configure(dialogue);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(static_cast<const SQLServerConnectionState&>(**plain).Settings().Port, 1433);
  EXPECT_NE(out.str().find("SQL Server port must be a valid integer between 1 and 65535"),
            std::string::npos);
}

TEST_F(SqlServerSettingsTest, IntegratedAuthenticationKeepsTheStoredLogin) {
  SQLServerSettings current = Valid();
  // Five blank answers keep the server, instance, port, database and EPSG; "integrated" follows;
  // the last two blank answers are encrypt and trust. Username and password are skipped.
  std::istringstream in("\n\n\n\n\nintegrated\n\n\n");
  std::ostringstream out;
  cli::StreamReaderWriter rw(in, out);
  sync::ConsoleDialogue dialogue(rw);
  auto configured = SQLServerConnectionState(current, store_).Configure(dialogue);
  ASSERT_TRUE(configured) << configured.error().message();
  const auto& s = static_cast<const SQLServerConnectionState&>(**configured).Settings();
  EXPECT_EQ(s.Authentication, "integrated");
  EXPECT_EQ(s.Username, "korvel");  // neither asked for nor cleared
  EXPECT_EQ(s.Password, "p;w}d");
  EXPECT_EQ(out.str().find("Username"), std::string::npos);

  // With "sql", four blank answers follow for username, password, encrypt and trust. The kept
  // password shows only as asterisks and never appears in the output.
  std::istringstream again("\n\n\n\n\nsql\n\n\n\n\n");
  std::ostringstream shown;
  cli::StreamReaderWriter rw2(again, shown);
  sync::ConsoleDialogue dialogue2(rw2);
  ASSERT_TRUE(SQLServerConnectionState(current, store_).Configure(dialogue2));
  EXPECT_NE(shown.str().find("Password (required for sql authentication)\n(Default: ********): "),
            std::string::npos);
  EXPECT_EQ(shown.str().find("p;w}d"), std::string::npos);
}

TEST(SqlServerSchemaApply, EachScriptRunsAsOneBatchWithTheEPSG) {
  // The script text is bound to @p1 and the EPSG to @p2, which reaches each script as
  // @geometry_epsg, the variable 0020 inserts. Each script runs as a single sp_executesql call.
  EXPECT_STREQ(kSqlServerApplyScript,
               "EXEC sys.sp_executesql @p1, N'@geometry_epsg int', @geometry_epsg = @p2");
  // 23 is the count of names listed in the schema script order test.
  EXPECT_EQ(SqlServerBackend().schema.size(), 23u);
}

// CREATE OR ALTER came with SQL Server 2016 SP1 (13.0.4001); Azure SQL Database and Managed
// Instance (engine editions 5 and 8) report an old version but are always current.
TEST(SqlServerVersion, TwentySixteenServicePackOneOrLater) {
  struct Case {
    std::string version;
    int64_t edition;
    bool supported;
  };
  // 13.0.4001.0 is the first supported build, and 13.0.1601.5 falls below it. Version 9.00 fails,
  // so the parts are compared as numbers: 9 is less than 13. Editions 5 and 8 pass on 12.0.
  const Case cases[] = {
      {"12.0.6024.0", 3, false}, {"13.0.1601.5", 2, false},  {"13.0.4001.0", 2, true},
      {"13.0.6300.2", 4, true},  {"14.0.1000.169", 3, true}, {"16.0.4135.4", 2, true},
      {"12.0.2000.8", 5, true},  {"12.0.2000.8", 8, true},   {"9.00.5000.00", 3, false},
  };
  for (const Case& c : cases) {
    const Status st = CheckSQLServerVersion(c.version, c.edition);
    EXPECT_EQ(static_cast<bool>(st), c.supported) << c.version;
    if (!st) {
      EXPECT_TRUE(st.error().message().starts_with("SQL Server " + c.version + " is too old"))
          << st.error().message();
    }
  }
  // An empty version string gives its own message, which quotes the empty text, rather than the
  // too-old message.
  const Status unreadable = CheckSQLServerVersion("", 3);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "could not read the SQL Server version \"\"");
}

}  // namespace
}  // namespace korvel::db
