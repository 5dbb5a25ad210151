#pragma once
// The PostgreSQL connection settings: ~/.korvel-cli/postgres.json, with the password in the
// per-user secret store.

#include <memory>
#include <string>
#include <vector>

#include "db/connection_state.hpp"
#include "platform/secret_store.hpp"

namespace korvel::db {

struct PostgresSettings {
  bool Loaded = false;
  std::string Server;
  int64_t Port = 0;
  std::string Database;
  int64_t GeometryEPSG = 0;
  std::string Username;
  std::string Password;
  std::string SSLMode;
  int64_t DefaultTimeout = 0;  // nanoseconds; 0 means 15 seconds
  // Not stored. Set when no password came from the secret store, so libpq looks for one itself
  // (PGPASSWORD, the password file): what to do when it finds none, added to its message.
  std::string PasswordNote;
};

class PostgresConnectionState final : public ConnectionState {
 public:
  explicit PostgresConnectionState(PostgresSettings settings,
                                   platform::SecretStore& store = platform::UserSecretStore())
      : s_(std::move(settings)), store_(store) {}

  // Reads postgres.json; no file gives the defaults (port 5432, sslmode prefer, 15 seconds).
  static Result<PostgresSettings> Read(platform::SecretStore& store = platform::UserSecretStore());
  // The settings file's text decoded, without the password from the store and not yet loaded.
  static Result<PostgresSettings> Decode(std::string_view text);
  static PostgresSettings Defaults();

  const PostgresSettings& Settings() const { return s_; }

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
    return "korvel-cli sync configure --database postgres";
  }
  Result<GdalSource> ExportSource() const override;
  std::string Location() const override;

  // The file's text: keys in order, two-space indentation, no password.
  std::string Encode() const;

 private:
  PostgresSettings s_;
  platform::SecretStore& store_;
};

// What a run without the secret store sets for PostgreSQL, and for the API token.
inline constexpr const char* kPostgresUnattended =
    "for runs without the secret store set PGPASSWORD or put the password in the PostgreSQL "
    "password file (~/.pgpass, or the file PGPASSFILE names), and set KORVEL_AUTH_TOKEN for the "
    "API token";

inline constexpr const char* kPostgresSettingsFile = "postgres.json";
inline constexpr const char* kPostgresPasswordAccount = "postgres-password";

// The layers a cache export copies from a PostgreSQL mirror, picked by name because PostGIS's
// catalogue lists every geometry column in the database: the three asset-component views, every
// view of the schema kr that korvel-cli made and that has rows, and pozi.search, each as
// schema.view ("public.korvel_asset_components_point"); GDAL writes the public ones without
// their schema.
Result<std::vector<std::string>> PostgresCacheLayers(Database& db, const Deadline& deadline);
// A libpq connection text without the password, which travels in PGPASSWORD.
GdalSource PostgresSource(const PostgresSettings& settings, std::vector<std::string> layers);

}  // namespace korvel::db
