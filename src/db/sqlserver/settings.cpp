#include "db/sqlserver/settings.hpp"

#include <algorithm>

#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "db/odbc/odbc.hpp"
#include "db/sqlserver/backend.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"
#include "platform/settings_folder.hpp"

namespace korvel::db {
namespace {

// An ODBC connection string value, in braces when it holds characters the syntax uses.
std::string OdbcValue(const std::string& v) {
  return v.find_first_of(";{}= ") == std::string::npos && !v.empty() ? v : Braced(v);
}

// An instance name goes into a configuration file and a connection string, where a line break,
// a comment or a separator would change what they say: only what instance names are made of
// (SQL Server's are at most 16 characters) is taken.
Status CheckInstanceName(const std::string& instance) {
  const bool plain =
      instance.size() <= 16 && std::all_of(instance.begin(), instance.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$';
      });
  if (plain) return {};
  return Fail("SQL Server instance name " + Quote(instance) +
              " is not an instance name: at most 16 letters, digits, _ and $");
}

// Port 0 asks the SQL Server Browser for a named instance's port; without an instance it means
// nothing.
constexpr const char* kPortRule = "SQL Server port must be a valid integer between 1 and 65535";
constexpr const char* kInstancePortRule =
    "SQL Server port must be a valid integer between 0 and 65535 (0: the SQL Server Browser "
    "gives the instance's port)";

}  // namespace

std::string DefaultODBCDriver() {
  return platform::SqlServerODBCDriver();
}

SQLServerSettings SQLServerConnectionState::Defaults() {
  SQLServerSettings s;
  s.Port = 1433;
  s.Encrypt = true;
  s.TrustServerCertificate = true;
  s.DefaultTimeout =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kDefaultDatabaseTimeout).count();
  return s;
}

Result<SQLServerSettings> SQLServerConnectionState::ReadDBConfig(platform::SecretStore& store) {
  auto text = ReadSettingsText(kSQLServerSettingsFile);
  if (!text) return std::unexpected(text.error());
  if (!*text) return Defaults();
  auto s = Decode(**text);
  if (!s) return s;
  if (s->Authentication == "sql") {
    if (auto st = ReadStoredPassword(s->Password, store, kSQLServerPasswordAccount, "SQL Server",
                                     kSQLServerPasswordVariable);
        !st) {
      return std::unexpected(st.error());
    }
  }
  s->Loaded = true;
  return s;
}

Result<SQLServerSettings> SQLServerConnectionState::Decode(std::string_view text) {
  auto record = JSONRecord::Parse(text);
  auto fail = [](const Error& e) { return Wrapf("could not parse SQL Server config: ", e); };
  if (!record) return fail(record.error());
  SQLServerSettings s;
  for (auto [key, field] :
       {std::pair{"server", &s.Server}, std::pair{"database", &s.Database},
        std::pair{"username", &s.Username}, std::pair{"password", &s.Password},
        std::pair{"instance", &s.Instance}, std::pair{"authentication", &s.Authentication},
        std::pair{"odbc_driver", &s.ODBCDriver}}) {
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
  for (auto [key, field] : {std::pair{"encrypt", &s.Encrypt},
                            std::pair{"trust_server_certificate", &s.TrustServerCertificate}}) {
    auto v = record->Bool(key);
    if (!v) return fail(v.error());
    *field = v->value_or(false);
  }
  return s;
}

Duration SQLServerConnectionState::GetDefaultTimeout() const {
  return DatabaseTimeout(s_.DefaultTimeout);
}

void SQLServerConnectionState::LogState() const {
  Log().Info("Database Connection Details", {{"Server", s_.Server},
                                             {"Database", s_.Database},
                                             {"User", s_.Username},
                                             {"Instance", s_.Instance},
                                             {"EPSG", s_.GeometryEPSG},
                                             {"Trust", s_.TrustServerCertificate},
                                             {"Auth Type", s_.Authentication}});
}

std::string SQLServerConnectionState::Address() const {
  const std::string host =
      s_.Server.find(':') != std::string::npos ? "[" + s_.Server + "]" : s_.Server;
  if (s_.Port == 0 && !s_.Instance.empty()) return host + "\\" + s_.Instance;
  return host + ":" + std::to_string(s_.Port);
}

odbc::DriverKind SQLServerConnectionState::Driver() const {
  const std::string driver = s_.ODBCDriver.empty() ? DefaultODBCDriver() : s_.ODBCDriver;
  return odbc::KindOfDriverLibrary(odbc::DriverLibrary(driver));
}

std::string SQLServerConnectionState::ConnectionString(odbc::DriverKind kind) const {
  const std::string driver = s_.ODBCDriver.empty() ? DefaultODBCDriver() : s_.ODBCDriver;
  std::string out = "Driver=" + OdbcValue(driver) + ";";
  if (kind == odbc::DriverKind::FreeTDS) {
    // The server, port or instance, protocol and encryption come from the section
    // FreeTDSConfig writes: only there can FreeTDS be told to check the certificate.
    out += std::string("Servername=") + kFreeTDSSection + ";";
  } else {
    const std::string host =
        s_.Server.find(':') != std::string::npos ? "[" + s_.Server + "]" : s_.Server;
    // Without a port the driver asks the SQL Server Browser for the named instance's.
    const std::string server = s_.Port == 0 && !s_.Instance.empty()
                                   ? host + "\\" + s_.Instance
                                   : host + "," + std::to_string(s_.Port);
    out += "Server=" + OdbcValue("tcp:" + server) + ";";
    out += std::string("Encrypt=") + (s_.Encrypt ? "yes" : "no") + ";";
    out +=
        std::string("TrustServerCertificate=") + (s_.TrustServerCertificate ? "yes" : "no") + ";";
    // Microsoft's driver reconnects a broken idle connection on its own, into a new session
    // without the sync lock the old one held: a handle is one session, so it never does.
    out += "ConnectRetryCount=0;";
    // On Windows no socket of the driver's can be shut down at a deadline (watchdog.hpp): TCP
    // keep-alive is what ends a connection whose peer went silent. Probes after 30 s idle, 1 s
    // apart (the driver's defaults since 17.4), set here whatever a DSN or release makes them.
    out += "KeepAlive=30;KeepAliveInterval=1;";
  }
  out += "Database=" + OdbcValue(s_.Database) + ";";
  if (s_.Authentication == "integrated") {
    out += "Trusted_Connection=yes;";
  } else {
    out += "UID=" + OdbcValue(s_.Username) + ";PWD=" + OdbcValue(s_.Password) + ";";
  }
  return out;
}

Result<std::string> SQLServerConnectionState::FreeTDSConfig() const {
  // The values go into a configuration file, where a line break or a comment character would
  // change what it says: only what a host name or address is made of is taken.
  const std::string host(TrimSpace(s_.Server));
  const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':' || c == '%';
  });
  if (!plain) return Fail("SQL Server host " + Quote(s_.Server) + " is not a host name or address");
  if (auto st = CheckInstanceName(s_.Instance); !st) return std::unexpected(st.error());
  // FreeTDS accepts any certificate unless it is given certificates to check against, so a
  // connection that is not to trust the server's certificate checks it, and the host name,
  // against the system's trusted certificates. "request" encrypts only the login, as the
  // encrypt setting off asks, but goes on in clear when the server offers no encryption; where
  // the certificate is to be checked, "require" is used, so the login never leaves unchecked.
  const bool check = !s_.TrustServerCertificate;
  std::string conf = std::string("[") + kFreeTDSSection + "]\n";
  conf += "\thost = " + host + "\n";
  if (s_.Port == 0 && !s_.Instance.empty()) {
    // FreeTDS asks the SQL Server Browser (UDP 1434 on the host) for the instance's port.
    conf += "\tinstance = " + s_.Instance + "\n";
  } else {
    conf += "\tport = " + std::to_string(s_.Port) + "\n";
  }
  conf += "\ttds version = 7.4\n";  // nvarchar(max) needs 7.2 or later
  conf += "\tclient charset = UTF-8\n";
  conf += std::string("\tencryption = ") + (s_.Encrypt || check ? "require" : "request") + "\n";
  if (check) {
    conf += "\tca file = system\n";
    conf += "\tcheck certificate hostname = yes\n";
  }
  return conf;
}

Result<std::unique_ptr<db::Database>> SQLServerConnectionState::OpenDB() const {
  if (auto st = CheckEPSG(s_.GeometryEPSG, ConfigureCommand()); !st)
    return std::unexpected(st.error());
  const std::string driver = s_.ODBCDriver.empty() ? DefaultODBCDriver() : s_.ODBCDriver;
  // A name the driver manager's registry does not answer for is tried all the same (in
  // Microsoft's syntax): the driver manager then says what it makes of it.
  const std::string library = odbc::DriverLibrary(driver);
  const odbc::DriverKind kind = odbc::KindOfDriverLibrary(library);
  if (kind == odbc::DriverKind::LegacySqlServer) {
    return Fail("could not open SQL Server connection: the ODBC driver " + Quote(driver) +
                " is Windows' own SQL Server driver (" + library +
                "), which knows no nvarchar(max) or varbinary(max) that the mirror stores; "
                "install Microsoft's ODBC Driver 18 for SQL Server and name it in odbc_driver "
                "(or leave odbc_driver out)");
  }
  if (auto st = CheckInstanceName(s_.Instance); !st)
    return Wrapf("could not open SQL Server connection: ", st.error());
  db::odbc::ConnectOptions options;
  options.loginTimeoutSeconds = WholeSecondsUp(GetDefaultTimeout());
  options.bulkDeclaration = SqlServerBulkDeclaration;
  options.sessionSetup = kSqlServerSessionSetup;
  if (kind == odbc::DriverKind::FreeTDS) {
    auto conf = FreeTDSConfig();
    if (!conf) return Wrapf("could not open SQL Server connection: ", conf.error());
    options.freetdsConfig = std::move(*conf);
  }
  std::vector<std::string> notes;
  if (library.empty()) {
    notes.push_back("no ODBC driver is installed as " + Quote(driver) +
                    " that the driver manager knows of; install it, or name an installed one in "
                    "odbc_driver");
  }
  if (s_.Port == 0 && !s_.Instance.empty()) {
    notes.push_back("the port of instance " + Quote(s_.Instance) +
                    " is asked of the SQL Server Browser on UDP port 1434 of " +
                    Quote(TrimSpace(s_.Server)) +
                    ", which must run and be reachable; or set the instance's port");
  }
  if (!s_.TrustServerCertificate) {
    notes.push_back("the server's certificate must be trusted by this system and name the host " +
                    Quote(TrimSpace(s_.Server)) +
                    "; set Trust Server Certificate to accept it unchecked");
  }
  for (const std::string& note : notes)
    options.failureNote += (options.failureNote.empty() ? "" : "; ") + note;
  return db::odbc::Open(ConnectionString(kind), std::move(options));
}

Status SQLServerConnectionState::Test() const {
  if (TrimSpace(s_.Server).empty()) return Fail("SQL Server server is required");
  if (s_.Instance.empty() && (s_.Port < 1 || s_.Port > 65535))
    return Fail("SQL Server port must be between 1 and 65535");
  if (!s_.Instance.empty()) {
    if (auto st = CheckInstanceName(s_.Instance); !st) return st;
    if (s_.Port < 0 || s_.Port > 65535) {
      return Fail(
          "SQL Server port must be between 0 and 65535 (0: the SQL Server Browser gives the "
          "instance's port)");
    }
  }
  if (TrimSpace(s_.Database).empty()) return Fail("SQL Server database is required");
  if (s_.Authentication == "sql") {
    if (TrimSpace(s_.Username).empty())
      return Fail("SQL Server username is required for sql authentication");
    if (TrimSpace(s_.Password).empty())
      return Fail("SQL Server password is required for sql authentication");
  } else if (s_.Authentication != "integrated") {
    return Fail("SQL Server authentication must be either sql or integrated");
  }
  return TestServer(*this, "SQL Server", s_.Server, s_.Port, s_.Database, "SELECT DB_NAME()",
                    [this](db::Database& db, const db::Deadline& deadline) -> Status {
                      auto rows = db.QueryAll(deadline, kSqlServerVersionQuery);
                      if (!rows) {
                        return Wrapf("could not read the SQL Server version: ", rows.error());
                      }
                      const db::Row row = rows->empty() ? db::Row{} : rows->front();
                      const auto version = row.size() == 2 ? TextOf(row[0]) : std::nullopt;
                      const auto* edition =
                          row.size() == 2 ? std::get_if<int64_t>(&row[1]) : nullptr;
                      if (!version || edition == nullptr) {
                        return Fail(
                            "could not read the SQL Server version: the server did not "
                            "say");
                      }
                      if (auto st = CheckSQLServerVersion(*version, *edition); !st) return st;
                      ReportRowVersioning(db, deadline, s_.Database);
                      return Status{};
                    });
}

void ReportRowVersioning(Database& db, const Deadline& deadline, const std::string& database) {
  auto rows = db.QueryAll(deadline, kSqlServerRowVersioningQuery);
  if (!rows) {
    Log().Warn("could not read whether the database has READ_COMMITTED_SNAPSHOT on: " +
               rows.error().message());
    return;
  }
  const Value* on = rows->size() == 1 && rows->front().size() == 1 ? &rows->front()[0] : nullptr;
  const auto* flag = on != nullptr ? std::get_if<bool>(on) : nullptr;
  const auto* number = on != nullptr ? std::get_if<int64_t>(on) : nullptr;
  if (flag == nullptr && number == nullptr) return;  // the server did not say
  if ((flag != nullptr && *flag) || (number != nullptr && *number != 0)) return;
  std::string bracketed = "[";
  for (char c : database) bracketed += c == ']' ? std::string("]]") : std::string(1, c);
  bracketed += "]";
  Log().Warn(
      "SQL Server database " + Quote(database) +
      " has READ_COMMITTED_SNAPSHOT off: while a pull stores and publishes a batch, QGIS users "
      "reading the mirror's layers wait for the pull's locks until that batch commits. A DBA "
      "turns row versioning on with ALTER DATABASE " +
      bracketed +
      " SET READ_COMMITTED_SNAPSHOT ON WITH ROLLBACK IMMEDIATE (see the README's SQL Server "
      "section)");
}

Status CheckSQLServerVersion(std::string_view productVersion, int64_t engineEdition) {
  if (engineEdition == 5 || engineEdition == 8) return {};
  int parts[3] = {0, 0, 0};
  size_t part = 0;
  bool digits = false;
  for (char c : productVersion) {
    if (c >= '0' && c <= '9' && part < 3) {
      parts[part] = std::min(parts[part] * 10 + (c - '0'), 1000000);
      digits = true;
    } else if (c == '.') {
      ++part;
    } else {
      break;
    }
  }
  if (!digits) {
    return Fail("could not read the SQL Server version " + Quote(productVersion));
  }
  if (parts[0] > 13 || (parts[0] == 13 && parts[2] >= 4001)) return {};
  return Fail("SQL Server " + std::string(productVersion) +
              " is too old: korvel-cli needs SQL Server 2016 SP1 (13.0.4001) or later, whose "
              "CREATE OR ALTER the sync's schema and layer views use");
}

Result<std::unique_ptr<ConnectionState>> SQLServerConnectionState::Configure(
    SettingsDialogue& ask) const {
  SQLServerSettings n = s_;
  const AnswerRule<std::string> authRule = [](const std::string& v) -> Status {
    if (v != "sql" && v != "integrated") {
      return Fail("authentication method is required and must be either 'sql' or 'integrated'");
    }
    return {};
  };
  Status st = AskInto(n.Server, ask.Text("SQL Server host (required)", n.Server,
                                         RequiredText("SQL Server host is required")));
  if (st) {
    st = AskInto(n.Instance,
                 ask.Text("Instance name (optional - a named instance such as SQLEXPRESS; empty "
                          "for the default instance):",
                          n.Instance, [](const std::string& v) { return CheckInstanceName(v); }));
  }
  if (st && n.Instance.empty()) {
    st = AskInto(n.Port, ask.Number("Port Number", n.Port, IntBetween(1, 65535, kPortRule)));
  } else if (st) {
    st = AskInto(n.Port, ask.Number("Port Number (0: the SQL Server Browser on UDP port 1434 of "
                                    "the host gives the instance's port; another: the instance "
                                    "listens there)",
                                    n.Port, IntBetween(0, 65535, kInstancePortRule)));
  }
  if (st) st = AskDatabaseEPSG(ask, n.Database, n.GeometryEPSG);
  if (st) {
    st = AskInto(n.Authentication,
                 ask.Text("Authentication Method (required - either 'sql' or 'integrated')",
                          n.Authentication, authRule));
  }
  if (st && n.Authentication == "sql") {
    st = AskInto(n.Username,
                 ask.Text("Username (required for sql authentication)", n.Username,
                          RequiredText("SQL Server username is required for sql authentication")));
    if (st) {
      st = AskInto(n.Password, ask.Secret("Password (required for sql authentication)", n.Password,
                                          RequiredText("SQL Server password is required for sql "
                                                       "authentication")));
    }
  }
  if (st) st = AskInto(n.Encrypt, ask.YesNo("Encrypted Connection", n.Encrypt));
  if (st) {
    st = AskInto(n.TrustServerCertificate,
                 ask.YesNo("Trust Server Certificate", n.TrustServerCertificate));
  }
  if (!st) return std::unexpected(st.error());
  n.Loaded = true;
  return std::unique_ptr<ConnectionState>(
      std::make_unique<SQLServerConnectionState>(std::move(n), store_));
}

std::string SQLServerConnectionState::Encode() const {
  JSONWriter w(2);
  w.BeginObject()
      .Key("server")
      .String(s_.Server)
      .Key("port")
      .Int(s_.Port)
      .Key("database")
      .String(s_.Database);
  w.Key("geometry_epsg").Int(s_.GeometryEPSG);
  if (!s_.Username.empty()) w.Key("username").String(s_.Username);
  if (!s_.Instance.empty()) w.Key("instance").String(s_.Instance);
  w.Key("encrypt").Bool(s_.Encrypt).Key("trust_server_certificate").Bool(s_.TrustServerCertificate);
  w.Key("authentication").String(s_.Authentication).Key("DefaultTimeout").Int(s_.DefaultTimeout);
  if (!s_.ODBCDriver.empty()) w.Key("odbc_driver").String(s_.ODBCDriver);
  w.EndObject();
  return w.str();
}

Status SQLServerConnectionState::Save() const {
  return SaveSettingsFile(kSQLServerSettingsFile, Encode(), "SQL Server", store_,
                          kSQLServerPasswordAccount, s_.Password);
}

Result<std::string> SQLServerConnectionState::FilePath() const {
  return platform::SettingsFilePath(kSQLServerSettingsFile);
}

std::string SQLServerConnectionState::Location() const {
  const std::string instance = s_.Instance.empty() ? "" : " (instance " + s_.Instance + ")";
  return "database " + Quote(s_.Database) + " on " + Address() + instance;
}

}  // namespace korvel::db
