#include "sync/postgres_settings.hpp"

#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "db/postgres/postgres.hpp"
#include "platform/files.hpp"

namespace korvel::sync {
namespace {

constexpr const char* kFileName = "postgres.json";
constexpr const char* kSSLModes[] = {"disable", "allow",     "prefer",
                                     "require", "verify-ca", "verify-full"};
constexpr const char* kEPSGRule =
    "geometry EPSG must be an integer between 1 and 999999 matching your Korvel Default EPSG";

bool ValidSSLMode(const std::string& mode) {
  for (const char* m : kSSLModes) {
    if (mode == m) return true;
  }
  return false;
}


std::string Trim(const std::string& s) {
  return std::string(TrimSpace(s));
}

}  // namespace

PostgresSettings PostgresConnectionState::Defaults() {
  PostgresSettings s;
  s.Port = 5432;
  s.SSLMode = "prefer";
  s.DefaultTimeout =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kDefaultDatabaseTimeout).count();
  return s;
}

Result<PostgresSettings> PostgresConnectionState::Read(platform::SecretStore& store) {
  auto path = SettingsFilePath(kFileName);
  if (!path) return std::unexpected(path.error());
  auto data = platform::ReadSettingsFile(*path);
  if (!data) return Wrapf("error reading connection details file ", data.error());
  if (!*data) return Defaults();
  auto decoded = Decode(**data);
  if (!decoded) return decoded;
  PostgresSettings s = std::move(*decoded);
  // A file of an earlier release may still hold the password itself; otherwise it is in the store.
  if (s.Password.empty()) {
    auto stored = store.Get(kPostgresPasswordAccount);
    if (!stored) return Wrapf("could not read the PostgreSQL password: ", stored.error());
    s.Password = stored->value_or("");
  }
  s.Loaded = true;
  return s;
}

Result<PostgresSettings> PostgresConnectionState::Decode(std::string_view text) {
  auto record = JSONRecord::Parse(text);
  auto fail = [](const Error& e) { return Wrapf("could not parse PostgreSQL config: ", e); };
  if (!record) return fail(record.error());
  PostgresSettings s;
  for (auto [key, field] : {std::pair{"server", &s.Server}, std::pair{"database", &s.Database},
                            std::pair{"username", &s.Username}, std::pair{"sslmode", &s.SSLMode},
                            std::pair{"password", &s.Password}}) {
    auto v = record->String(key);
    if (!v) return fail(v.error());
    *field = v->value_or("");
  }
  for (auto [key, field] : {std::pair{"port", &s.Port}, std::pair{"geometry_epsg", &s.GeometryEPSG},
                            std::pair{"DefaultTimeout", &s.DefaultTimeout}}) {
    auto v = record->Int(key);
    if (!v) return fail(v.error());
    *field = v->value_or(0);
  }
  return s;
}

Duration PostgresConnectionState::GetDefaultTimeout() const { return DatabaseTimeout(s_.DefaultTimeout); }

void PostgresConnectionState::LogState() const {
  Log().Info("Database Connection Details", {{"Server", s_.Server},
                                             {"Database", s_.Database},
                                             {"User", s_.Username},
                                             {"EPSG", s_.GeometryEPSG},
                                             {"SSL Mode", s_.SSLMode}});
}

Result<std::unique_ptr<db::Database>> PostgresConnectionState::OpenDB() const {
  if (s_.GeometryEPSG < 1 || s_.GeometryEPSG > 999999) {
    return std::unexpected(
        Error(std::string(kEPSGRule) + "; run '" + ConfigureCommand() + "'", Error(kEPSGRule)));
  }
  db::postgres::ConnectionSettings c;
  c.host = s_.Server;
  c.port = static_cast<int>(s_.Port);
  c.database = s_.Database;
  c.user = s_.Username;
  c.password = s_.Password;
  c.sslmode = s_.SSLMode.empty() ? "prefer" : s_.SSLMode;
  c.connectTimeoutSeconds = WholeSecondsUp(GetDefaultTimeout());
  return db::postgres::Open(std::move(c));
}

Status PostgresConnectionState::Test() const {
  if (Trim(s_.Server).empty()) return Fail("PostgreSQL server is required");
  if (s_.Port < 1 || s_.Port > 65535) return Fail("PostgreSQL port must be between 1 and 65535");
  if (Trim(s_.Database).empty()) return Fail("PostgreSQL database is required");
  if (Trim(s_.Username).empty()) return Fail("PostgreSQL username is required");
  if (Trim(s_.Password).empty()) return Fail("PostgreSQL password is required");
  if (!s_.SSLMode.empty() && !ValidSSLMode(s_.SSLMode)) {
    return Fail(
        "PostgreSQL sslmode must be one of disable, allow, prefer, require, verify-ca or "
        "verify-full");
  }
  std::string address;
  if (auto st = ProbeTCP(s_.Server, s_.Port, address); !st) {
    return Wrapf("could not reach PostgreSQL at " + address + ": ", st.error());
  }
  auto db = OpenDB();
  if (!db) return std::unexpected(db.error());
  return VerifyDatabase(**db, db::DeadlineIn(GetDefaultTimeout()), "PostgreSQL", s_.Database,
                        "SELECT current_database()");
}

Result<std::unique_ptr<ConnectionState>> PostgresConnectionState::Configure(
    cli::ReaderWriter& rw) const {
  PostgresSettings n = s_;
  using cli::IntBetween;
  using cli::RequiredText;

  if (auto st = cli::AskInto(n.Server, cli::Prompt(rw, "PostgreSQL host (required)", n.Server,
                                                   RequiredText("PostgreSQL host is required")));
      !st)
    return std::unexpected(st.error());
  if (auto st = cli::AskInto(
          n.Port,
          cli::Prompt(
              rw, "Port Number", n.Port,
              IntBetween(1, 65535, "PostgreSQL port must be a valid integer between 1 and 65535")));
      !st)
    return std::unexpected(st.error());
  if (auto st = cli::AskInto(n.Database, cli::Prompt(rw, "Database Name (required)", n.Database,
                                                     RequiredText("Database is required")));
      !st)
    return std::unexpected(st.error());
  if (auto st = cli::AskInto(
          n.GeometryEPSG,
          cli::Prompt(rw, "Geometry EPSG (required - must match the Korvel client's default EPSG)",
                      n.GeometryEPSG, IntBetween(1, 999999, kEPSGRule)));
      !st)
    return std::unexpected(st.error());
  if (auto st =
          cli::AskInto(n.Username, cli::Prompt(rw, "Username (required)", n.Username,
                                               RequiredText("PostgreSQL username is required")));
      !st)
    return std::unexpected(st.error());
  if (auto st = cli::AskInto(n.Password,
                             cli::PromptSecret(rw, "Password (required)", n.Password,
                                               RequiredText("PostgreSQL password is required")));
      !st)
    return std::unexpected(st.error());
  const cli::Rule<std::string> sslRule = [](const std::string& v) -> Status {
    if (!ValidSSLMode(v))
      return Fail(
          "SSL mode must be one of disable, allow, prefer, require, verify-ca or verify-full");
    return {};
  };
  if (auto st = cli::AskInto(
          n.SSLMode,
          cli::Prompt(rw, "SSL Mode (disable, allow, prefer, require, verify-ca or verify-full)",
                      n.SSLMode, sslRule));
      !st)
    return std::unexpected(st.error());
  n.Loaded = true;
  return std::unique_ptr<ConnectionState>(
      std::make_unique<PostgresConnectionState>(std::move(n), store_));
}

std::string PostgresConnectionState::Encode() const {
  JSONWriter w(2);
  w.BeginObject()
      .Key("server")
      .String(s_.Server)
      .Key("port")
      .Int(s_.Port)
      .Key("database")
      .String(s_.Database)
      .Key("geometry_epsg")
      .Int(s_.GeometryEPSG)
      .Key("username")
      .String(s_.Username)
      .Key("sslmode")
      .String(s_.SSLMode)
      .Key("DefaultTimeout")
      .Int(s_.DefaultTimeout)
      .EndObject();
  return w.str();
}

Status PostgresConnectionState::Save() const {
  return SaveSettingsFile(kFileName, Encode(), "PostgreSQL", store_, kPostgresPasswordAccount, s_.Password);
}

Result<std::string> PostgresConnectionState::FilePath() const {
  return SettingsFilePath(kFileName);
}

}  // namespace korvel::sync
