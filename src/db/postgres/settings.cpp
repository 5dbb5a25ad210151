/*
 * Reads, checks, edits and saves the PostgreSQL connection settings. Read takes the settings
 * file's text through Decode and, when the file holds no password, fills it from the secret store
 * or records a PasswordNote. Configure asks for each field and returns a new state, and Save
 * writes Encode's JSON while handing the password to the store separately. OpenDB turns the
 * settings into postgres::ConnectionSettings for Open. Only Read with a file present, and
 * Configure, set Loaded.
 */
#include "db/postgres/settings.hpp"

#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "db/postgres/postgres.hpp"
#include "platform/settings_folder.hpp"

namespace korvel::db {
namespace {

constexpr const char* kSSLModes[] = {"disable", "allow",     "prefer",
                                     "require", "verify-ca", "verify-full"};

// Compares against the six libpq sslmode names exactly; an empty string does not match.
bool ValidSSLMode(const std::string& mode) {
  for (const char* m : kSSLModes) {
    if (mode == m) return true;
  }
  return false;
}

}  // namespace

PostgresSettings PostgresConnectionState::Defaults() {
  PostgresSettings s;
  s.Port = 5432;
  s.SSLMode = "prefer";
  // The timeout is kept as a nanosecond count, the same unit the file stores.
  s.DefaultTimeout =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kDefaultDatabaseTimeout).count();
  return s;
}

Result<PostgresSettings> PostgresConnectionState::Read(platform::SecretStore& store) {
  auto text = ReadSettingsText(kPostgresSettingsFile);
  if (!text) return std::unexpected(text.error());
  // Reading failed is distinct from there being no file. No file gives Defaults with Loaded still
  // false.
  if (!*text) return Defaults();
  auto s = Decode(**text);
  if (!s) return s;
  // A file of an earlier release may still hold the password itself; otherwise it is in the
  // store. Without one (no desktop session to reach the store from, a scheduled run), libpq
  // follows its own conventions: PGPASSWORD, then the password file.
  if (s->Password.empty()) {
    auto stored = store.Get(kPostgresPasswordAccount);
    // With the store unreadable, the password stays empty, so libpq looks for one itself, and the
    // note carries the store's message.
    if (!stored) {
      Log().Debug("PostgreSQL password not read from the secret store; libpq looks for one",
                  {LogField(stored.error())});
      s->PasswordNote = "the secret store could not be read (" + stored.error().message() + "); " +
                        kPostgresUnattended;
    } else if (!*stored || (*stored)->empty()) {
      s->PasswordNote =
          std::string("no PostgreSQL password is stored; run 'korvel-cli sync configure ") +
          "--database postgres', or " + kPostgresUnattended;
    } else {
      s->Password = std::move(**stored);
    }
  }
  s->Loaded = true;
  return s;
}

Result<PostgresSettings> PostgresConnectionState::Decode(std::string_view text) {
  auto record = JSONRecord::Parse(text);
  auto fail = [](const Error& e) { return Wrapf("could not parse PostgreSQL config: ", e); };
  if (!record) return fail(record.error());
  PostgresSettings s;
  // A missing string key becomes "" and a missing integer key becomes 0. So {"server":"db1"}
  // yields Port 0, which Test rejects, and SSLMode "", which OpenDB treats as prefer.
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

Duration PostgresConnectionState::GetDefaultTimeout() const {
  return DatabaseTimeout(s_.DefaultTimeout);
}

void PostgresConnectionState::LogState() const {
  Log().Info("Database Connection Details", {{"Server", s_.Server},
                                             {"Database", s_.Database},
                                             {"User", s_.Username},
                                             {"EPSG", s_.GeometryEPSG},
                                             {"SSL Mode", s_.SSLMode}});
}

Result<std::unique_ptr<db::Database>> PostgresConnectionState::OpenDB() const {
  // The EPSG code is checked before anything about the connection is built.
  if (auto st = CheckEPSG(s_.GeometryEPSG, ConfigureCommand()); !st)
    return std::unexpected(st.error());
  db::postgres::ConnectionSettings c;
  c.host = s_.Server;
  c.port = static_cast<int>(s_.Port);
  c.database = s_.Database;
  c.user = s_.Username;
  c.password = s_.Password;
  // An empty mode, for example from a file without sslmode, falls back to prefer.
  c.sslmode = s_.SSLMode.empty() ? "prefer" : s_.SSLMode;
  // libpq's connect timeout takes whole seconds, so the configured duration is converted here.
  c.connectTimeoutSeconds = WholeSecondsUp(GetDefaultTimeout());
  c.passwordNote = s_.PasswordNote;
  return db::postgres::Open(std::move(c));
}

Status PostgresConnectionState::Test() const {
  // Checks run in this order and the first failure is returned. Blank or space-only fields fail,
  // while an empty SSL mode passes.
  if (TrimSpace(s_.Server).empty()) return Fail("PostgreSQL server is required");
  if (s_.Port < 1 || s_.Port > 65535) return Fail("PostgreSQL port must be between 1 and 65535");
  if (TrimSpace(s_.Database).empty()) return Fail("PostgreSQL database is required");
  if (TrimSpace(s_.Username).empty()) return Fail("PostgreSQL username is required");
  if (TrimSpace(s_.Password).empty()) return Fail("PostgreSQL password is required");
  if (!s_.SSLMode.empty() && !ValidSSLMode(s_.SSLMode)) {
    return Fail(
        "PostgreSQL sslmode must be one of disable, allow, prefer, require, verify-ca or "
        "verify-full");
  }
  return TestServer(*this, "PostgreSQL", s_.Server, s_.Port, s_.Database,
                    "SELECT current_database()");
}

Result<std::unique_ptr<ConnectionState>> PostgresConnectionState::Configure(
    SettingsDialogue& ask) const {
  // Edits a copy, so the current settings serve as each prompt's default and this state is left
  // unchanged if any step fails.
  PostgresSettings n = s_;
  const AnswerRule<std::string> sslRule = [](const std::string& v) -> Status {
    if (!ValidSSLMode(v)) {
      return Fail(
          "SSL mode must be one of disable, allow, prefer, require, verify-ca or verify-full");
    }
    return {};
  };
  // Each later question is asked only while st is still ok, so the first rejected or cancelled
  // answer stops the dialogue.
  Status st = AskInto(n.Server, ask.Text("PostgreSQL host (required)", n.Server,
                                         RequiredText("PostgreSQL host is required")));
  if (st) st = AskPortDatabaseEPSG(ask, "PostgreSQL", n.Port, n.Database, n.GeometryEPSG);
  if (st) {
    st = AskInto(n.Username, ask.Text("Username (required)", n.Username,
                                      RequiredText("PostgreSQL username is required")));
  }
  if (st) {
    st = AskInto(n.Password, ask.Secret("Password (required)", n.Password,
                                        RequiredText("PostgreSQL password is required")));
  }
  if (st) {
    st = AskInto(n.SSLMode,
                 ask.Text("SSL Mode (disable, allow, prefer, require, verify-ca or verify-full)",
                          n.SSLMode, sslRule));
  }
  if (!st) return std::unexpected(st.error());
  n.Loaded = true;
  return std::unique_ptr<ConnectionState>(
      std::make_unique<PostgresConnectionState>(std::move(n), store_));
}

std::string PostgresConnectionState::Encode() const {
  // The password is never written to the file; Save gives it to the secret store instead.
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
  return SaveSettingsFile(kPostgresSettingsFile, Encode(), "PostgreSQL", store_,
                          kPostgresPasswordAccount, s_.Password);
}

Result<std::string> PostgresConnectionState::FilePath() const {
  return platform::SettingsFilePath(kPostgresSettingsFile);
}

std::string PostgresConnectionState::Location() const {
  // A server containing a colon, such as ::1, is bracketed so the port stays separate: database
  // "x" on [::1]:5432.
  const std::string host =
      s_.Server.find(':') != std::string::npos ? "[" + s_.Server + "]" : s_.Server;
  return "database " + Quote(s_.Database) + " on " + host + ":" + std::to_string(s_.Port);
}

}  // namespace korvel::db
