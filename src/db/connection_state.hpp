#pragma once
// One backend's connection settings as the sync handler uses them: read from their file in
// ~/.korvel-cli (the password from the secret store), asked for, tested and opened.
// The settings ask their own questions through a SettingsDialogue; the console that answers
// them belongs to the sync command, so nothing here needs a console.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "db/gdal_source.hpp"
#include "platform/secret_store.hpp"

namespace korvel::db {

inline constexpr Duration kDefaultDatabaseTimeout = std::chrono::seconds(15);

// What an answer must satisfy; its error is shown and the question asked again.
template <class T>
using AnswerRule = std::function<Status(const T&)>;

// The questions of a settings dialogue, each with the current value as its default.
class SettingsDialogue {
 public:
  virtual ~SettingsDialogue() = default;
  virtual Result<std::string> Text(std::string_view question, const std::string& current,
                                   const AnswerRule<std::string>& rule = {}) = 0;
  // A text shown masked as its default and not echoed on a terminal.
  virtual Result<std::string> Secret(std::string_view question, const std::string& current,
                                     const AnswerRule<std::string>& rule = {}) = 0;
  virtual Result<int64_t> Number(std::string_view question, int64_t current,
                                 const AnswerRule<int64_t>& rule = {}) = 0;
  virtual Result<bool> YesNo(std::string_view question, bool current) = 0;
};

// Rules the dialogues share: a text that must not be empty, a number within bounds.
AnswerRule<std::string> RequiredText(std::string message);
AnswerRule<int64_t> IntBetween(int64_t low, int64_t high, std::string message);

// Stores an answer in `field`, or hands back the question's failure.
template <class T>
Status AskInto(T& field, Result<T> answer) {
  if (!answer) return std::unexpected(answer.error());
  field = std::move(*answer);
  return {};
}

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
  virtual Result<std::unique_ptr<ConnectionState>> Configure(SettingsDialogue& ask) const = 0;
  // Writes the settings file (owner only) and puts the password in the secret store.
  virtual Status Save() const = 0;
  // The settings file's path, for messages.
  virtual Result<std::string> FilePath() const = 0;
  // The command that fixes these settings ("korvel-cli sync configure --database postgres").
  virtual std::string ConfigureCommand() const = 0;
  // Where GDAL reads this mirror from for a cache export.
  virtual Result<GdalSource> ExportSource() const = 0;
  // Where the mirror lives, for people: the file, or the database and its server.
  virtual std::string Location() const = 0;
  // A handle for reading the mirror that changes nothing, not even by creating it; nullopt when
  // there is no mirror to read (a GeoPackage file that does not exist). A server's handle only
  // runs what it is given, so this is OpenDB.
  virtual Result<std::optional<std::unique_ptr<db::Database>>> OpenToRead() const;
};

// The settings' DefaultTimeout (nanoseconds) as a duration: zero or negative means 15 seconds.
Duration DatabaseTimeout(int64_t nanoseconds);
// A timeout in whole seconds for drivers that count in seconds: rounded up, so a fraction of a
// second never becomes 0, which the drivers take as "wait for ever".
int WholeSecondsUp(Duration timeout);

inline constexpr const char* kEPSGRule =
    "geometry EPSG must be an integer between 1 and 999999 matching your Korvel Default EPSG";
// An EPSG outside 1..999999 fails with the rule and the command that fixes the settings.
Status CheckEPSG(int64_t epsg, const std::string& configureCommand);

// The questions every server's dialogue asks after the host: port, database name and geometry
// EPSG. `label` names the server in the rules' messages ("PostgreSQL").
Status AskPortDatabaseEPSG(SettingsDialogue& ask, const std::string& label, int64_t& port,
                           std::string& database, int64_t& epsg);
// The last two of them, for a server that asks its port its own way.
Status AskDatabaseEPSG(SettingsDialogue& ask, std::string& database, int64_t& epsg);

// The text of a settings file in ~/.korvel-cli, or nullopt when there is none.
Result<std::optional<std::string>> ReadSettingsText(const std::string& fileName);
// Fills an empty password from the secret store's `account`. When the store cannot be reached
// (no desktop session: a scheduled run) or holds none, the environment variable `variable` gives
// it; a store that cannot be reached and no variable fail, saying what to set. `label` names the
// database.
Status ReadStoredPassword(std::string& password, platform::SecretStore& store, const char* account,
                          const std::string& label, const char* variable);

// Puts the password (when there is one) in the secret store under `account`, then writes the
// settings file, owner only. `label` names the database in messages ("SQL Server").
Status SaveSettingsFile(const std::string& fileName, const std::string& text,
                        const std::string& label, platform::SecretStore& store, const char* account,
                        const std::string& password);

// Logs in within the deadline and checks that the database's own name (from `nameQuery`) is
// the configured one, byte for byte.
Status VerifyDatabase(db::Database& db, const db::Deadline& deadline, const std::string& label,
                      const std::string& expected, std::string_view nameQuery);

// What a server's Test checks of the server itself once it reached the right database (its
// version, say), on the same connection and under the same deadline.
using ServerCheck = std::function<Status(db::Database&, const db::Deadline&)>;

// The end of every server's Test: something listens at host:port, a login works, the database
// answering `nameQuery` is the configured one, and `check` (when given) passes. Port 0 is found
// only while connecting (a SQL Server named instance's, from its Browser): nothing to probe.
Status TestServer(const ConnectionState& state, const std::string& label, const std::string& host,
                  int64_t port, const std::string& database, std::string_view nameQuery,
                  const ServerCheck& check = nullptr);

// Opens a TCP connection to host:port within five seconds and closes it: is anything listening?
// An IPv6 address is written in brackets.
Status ProbeTCP(const std::string& host, int64_t port, std::string& addressOut);

}  // namespace korvel::db
