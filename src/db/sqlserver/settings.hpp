#pragma once
// The SQL Server connection settings: ~/.korvel-cli/sql_server.json, with the password in the
// per-user secret store.

#include <memory>
#include <string>

#include "db/connection_state.hpp"
#include "db/odbc/odbc.hpp"
#include "platform/secret_store.hpp"

namespace korvel::db {

struct SQLServerSettings {
  bool Loaded = false;
  std::string Server;
  int64_t Port = 0;
  std::string Database;
  int64_t GeometryEPSG = 0;
  std::string Username;
  std::string Password;
  // A named instance: with port 0 the SQL Server Browser (UDP 1434 on the host) gives its port;
  // with a port set it is only recorded.
  std::string Instance;
  bool Encrypt = false;
  bool TrustServerCertificate = false;
  std::string Authentication;  // "sql" or "integrated"
  int64_t DefaultTimeout = 0;  // nanoseconds; 0 means 15 seconds
  std::string ODBCDriver;      // empty: the platform's default driver
};

// The ODBC driver used when the settings name none.
std::string DefaultODBCDriver();

// GDAL reads the layers that dbo.geometry_columns lists; "localhost" becomes 127.0.0.1; the
// login goes in MSSQLSPATIAL_UID and MSSQLSPATIAL_PWD for sql authentication.
GdalSource SQLServerSource(const SQLServerSettings& settings);
// korvel-cli's default styles of the kr views GDAL copies (those dbo.geometry_columns lists),
// each under the layer name GDAL gives it ("kr.<view>"); a warning and none when unreadable.
std::vector<GdalLayerStyle> SQLServerCacheStyles(Database& db, const Deadline& deadline);

class SQLServerConnectionState final : public ConnectionState {
 public:
  explicit SQLServerConnectionState(SQLServerSettings settings,
                                    platform::SecretStore& store = platform::UserSecretStore())
      : s_(std::move(settings)), store_(store) {}

  // Reads sql_server.json; no file gives the defaults (port 1433, encrypted, certificate
  // trusted, 15 seconds).
  static Result<SQLServerSettings> ReadDBConfig(
      platform::SecretStore& store = platform::UserSecretStore());
  static SQLServerSettings Defaults();
  // The settings file's text decoded, without the password from the store and not yet loaded.
  static Result<SQLServerSettings> Decode(std::string_view text);

  const SQLServerSettings& Settings() const { return s_; }

  bool IsLoaded() const override { return s_.Loaded; }
  int64_t GetEPSG() const override { return s_.GeometryEPSG; }
  Duration GetDefaultTimeout() const override;
  void LogState() const override;
  Status Test() const override;
  Result<std::unique_ptr<db::Database>> OpenDB() const override;
  Result<std::unique_ptr<ConnectionState>> Configure(SettingsDialogue& ask) const override;
  Status Save() const override;
  Result<std::string> FilePath() const override;
  std::string ConfigureCommand() const override {
    return "korvel-cli sync configure --database sqlserver";
  }
  Result<GdalSource> ExportSource() const override;
  std::string Location() const override;

  // The file's text: keys in order, two-space indentation, no password.
  std::string Encode() const;
  // The kind of the configured ODBC driver, by the library the driver manager loads for it.
  odbc::DriverKind Driver() const;
  // The ODBC connection string for a driver of `kind` (it holds the password: never show it).
  std::string ConnectionString(odbc::DriverKind kind) const;
  // With FreeTDS: the configuration section the connection string names (server, port or
  // instance, protocol, encryption and the certificate checks), or an error for a host or
  // instance name that cannot go into it. It holds no secret.
  Result<std::string> FreeTDSConfig() const;
  // host:port, with an IPv6 host in brackets; host\instance when the Browser gives the port.
  std::string Address() const;

 private:
  SQLServerSettings s_;
  platform::SecretStore& store_;
};

// Whether a server of this product version ("13.0.4001.0") and engine edition (5 and 8: Azure
// SQL Database and Managed Instance, always current) runs what the sync sends: CREATE OR ALTER
// came with SQL Server 2016 SP1, 13.0.4001.
Status CheckSQLServerVersion(std::string_view productVersion, int64_t engineEdition);

// Whether the database reads committed data from row versions (READ_COMMITTED_SNAPSHOT):
// without them a reader waits for the locks of a pull's batch until it commits.
inline constexpr const char* kSqlServerRowVersioningQuery =
    "SELECT is_read_committed_snapshot_on FROM sys.databases WHERE database_id = DB_ID()";
// Warns, for the person running `sync configure`, when `database` has READ_COMMITTED_SNAPSHOT
// off; says nothing when it is on or the server does not say.
void ReportRowVersioning(Database& db, const Deadline& deadline, const std::string& database);

inline constexpr const char* kSQLServerSettingsFile = "sql_server.json";
inline constexpr const char* kSQLServerPasswordAccount = "sqlserver-password";
// The password for sql authentication where the secret store cannot be reached or holds none.
inline constexpr const char* kSQLServerPasswordVariable = "KORVEL_SQLSERVER_PASSWORD";
// The FreeTDS configuration section the connection string names.
inline constexpr const char* kFreeTDSSection = "korvel-cli-sqlserver";

}  // namespace korvel::db
