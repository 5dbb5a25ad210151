#pragma once
// One backend's connection settings as the sync handler uses them: read from their file in
// ~/.korvel-cli (the password from the secret store), asked for, tested and opened.

#include <memory>
#include <string>

#include "cli/prompt.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "platform/secret_store.hpp"

namespace korvel::sync {

inline constexpr Duration kDefaultDatabaseTimeout = std::chrono::seconds(15);

class ConnectionState {
 public:
  virtual ~ConnectionState() = default;

  virtual bool IsLoaded() const = 0;
  virtual int64_t GetEPSG() const = 0;
  // The settings' timeout, or 15 seconds when it is zero or negative.
  virtual Duration GetDefaultTimeout() const = 0;
  // Logs the settings at info level, never the password.
  virtual void LogState() const = 0;
  // Checks the settings, then proves a working login to the right database.
  virtual Status Test() const = 0;
  virtual Result<std::unique_ptr<db::Database>> OpenDB() const = 0;
  // Asks for every setting with the current values as defaults; returns the new settings.
  virtual Result<std::unique_ptr<ConnectionState>> Configure(cli::ReaderWriter& rw) const = 0;
  // Writes the settings file (owner only) and puts the password in the secret store.
  virtual Status Save() const = 0;
  // The settings file's path, for messages.
  virtual Result<std::string> FilePath() const = 0;
  // The command that fixes these settings ("korvel-cli sync configure --database postgres").
  virtual std::string ConfigureCommand() const = 0;
};

// The settings' DefaultTimeout (nanoseconds) as a duration: zero or negative means 15 seconds.
Duration DatabaseTimeout(int64_t nanoseconds);
// A timeout in whole seconds for drivers that count in seconds: rounded up, so a fraction of a
// second never becomes 0, which the drivers take as "wait for ever".
int WholeSecondsUp(Duration timeout);

// The path of a settings file in ~/.korvel-cli.
Result<std::string> SettingsFilePath(const std::string& fileName);

// Puts the password (when there is one) in the secret store under `account`, then writes the
// settings file, owner only. `label` names the database in messages ("SQL Server").
Status SaveSettingsFile(const std::string& fileName, const std::string& text, const std::string& label,
                        platform::SecretStore& store, const char* account, const std::string& password);

// Logs in within the deadline and checks that the database's own name (from `nameQuery`) is
// the configured one, byte for byte.
Status VerifyDatabase(db::Database& db, const db::Deadline& deadline, const std::string& label,
                      const std::string& expected, std::string_view nameQuery);

// Opens a TCP connection to host:port within five seconds and closes it: is anything listening?
// An IPv6 address is written in brackets.
Status ProbeTCP(const std::string& host, int64_t port, std::string& addressOut);

}  // namespace korvel::sync
