#include "db/connection_state.hpp"

#include <algorithm>
#include <limits>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"
#include "platform/settings_folder.hpp"
#include "platform/tcp.hpp"

namespace korvel::db {

AnswerRule<std::string> RequiredText(std::string message) {
  return [message = std::move(message)](const std::string& v) -> Status {
    if (v.empty()) return Fail(message);
    return {};
  };
}

AnswerRule<int64_t> IntBetween(int64_t low, int64_t high, std::string message) {
  return [=, message = std::move(message)](const int64_t& v) -> Status {
    if (v < low || v > high) return Fail(message);
    return {};
  };
}

Result<std::optional<std::unique_ptr<db::Database>>> ConnectionState::OpenToRead() const {
  auto db = OpenDB();
  if (!db) return std::unexpected(db.error());
  return std::optional<std::unique_ptr<db::Database>>(std::move(*db));
}

Duration DatabaseTimeout(int64_t nanoseconds) {
  return nanoseconds <= 0 ? kDefaultDatabaseTimeout : Duration(nanoseconds);
}

int WholeSecondsUp(Duration timeout) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout).count();
  return static_cast<int>(std::clamp<int64_t>(seconds, 1, std::numeric_limits<int>::max()));
}

Status CheckEPSG(int64_t epsg, const std::string& configureCommand) {
  if (epsg >= 1 && epsg <= 999999) return {};
  return std::unexpected(
      Error(std::string(kEPSGRule) + "; run '" + configureCommand + "'", Error(kEPSGRule)));
}

Status AskPortDatabaseEPSG(SettingsDialogue& ask, const std::string& label, int64_t& port,
                           std::string& database, int64_t& epsg) {
  Status st = AskInto(
      port, ask.Number(
                "Port Number", port,
                IntBetween(1, 65535, label + " port must be a valid integer between 1 and 65535")));
  if (st) st = AskDatabaseEPSG(ask, database, epsg);
  return st;
}

Status AskDatabaseEPSG(SettingsDialogue& ask, std::string& database, int64_t& epsg) {
  Status st = AskInto(database, ask.Text("Database Name (required)", database,
                                         RequiredText("Database is required")));
  if (st) {
    st = AskInto(epsg, ask.Number("Geometry EPSG (required - must match the Korvel client's "
                                  "default EPSG)",
                                  epsg, IntBetween(1, 999999, kEPSGRule)));
  }
  return st;
}

Result<std::optional<std::string>> ReadSettingsText(const std::string& fileName) {
  auto path = platform::SettingsFilePath(fileName);
  if (!path) return std::unexpected(path.error());
  auto data = platform::ReadSettingsFile(*path);
  if (!data) return Wrapf("error reading connection details file ", data.error());
  return std::move(*data);
}

Status ReadStoredPassword(std::string& password, platform::SecretStore& store, const char* account,
                          const std::string& label, const char* variable) {
  // A file of an earlier release may still hold the password itself; otherwise it is in the store.
  if (!password.empty()) return {};
  auto stored = store.Get(account);
  if (stored && *stored && !(*stored)->empty()) {
    password = std::move(**stored);
    return {};
  }
  if (auto fromEnvironment = platform::GetEnv(variable);
      fromEnvironment && !fromEnvironment->empty()) {
    password = std::move(*fromEnvironment);
    return {};
  }
  if (!stored) {
    const Error& cause = stored.error();
    return std::unexpected(Error("could not read the " + label + " password: " + cause.message() +
                                     "; for runs without the secret store set " + variable +
                                     ", and KORVEL_AUTH_TOKEN for the API token",
                                 cause));
  }
  return {};
}

Status SaveSettingsFile(const std::string& fileName, const std::string& text,
                        const std::string& label, platform::SecretStore& store, const char* account,
                        const std::string& password) {
  if (auto st = platform::MakeAuthDir(); !st) return st;
  auto path = platform::SettingsFilePath(fileName);
  if (!path) return std::unexpected(path.error());
  auto writeFile = [&]() -> Status {
    if (auto st = platform::WriteFileAtomic(*path, text, 0600); !st) {
      return Wrapf("could not write " + label + " config: ", st.error());
    }
    return {};
  };
  if (password.empty()) return writeFile();
  // The password goes to the secret store first, so a written file never lacks its password,
  // and goes back to the earlier one when the file cannot be written.
  return platform::StoreSecretWithFile(store, account, "Korvel CLI " + label + " password",
                                       "the " + label + " password", password, writeFile);
}

Status VerifyDatabase(db::Database& db, const db::Deadline& deadline, const std::string& label,
                      const std::string& expected, std::string_view nameQuery) {
  if (auto st = db.Ping(deadline); !st) {
    return Wrapf("could not authenticate to " + label + " database " + Quote(expected) + ": ",
                 st.error());
  }
  auto rows = db.QueryAll(deadline, nameQuery);
  if (!rows || rows->empty() || !std::holds_alternative<std::string>(rows->front().front())) {
    const Error cause = rows ? Error("no database name returned") : rows.error();
    return Wrapf("could not verify " + label + " database " + Quote(expected) + ": ", cause);
  }
  const std::string& actual = std::get<std::string>(rows->front().front());
  if (actual != expected) {
    return Fail("connected to " + label + " database " + Quote(actual) + ", expected " +
                Quote(expected));
  }
  return {};
}

Status TestServer(const ConnectionState& state, const std::string& label, const std::string& host,
                  int64_t port, const std::string& database, std::string_view nameQuery,
                  const ServerCheck& check) {
  std::string address;
  if (port != 0) {
    if (auto st = ProbeTCP(host, port, address); !st) {
      return Wrapf("could not reach " + label + " at " + address + ": ", st.error());
    }
  }
  auto db = state.OpenDB();
  if (!db) return std::unexpected(db.error());
  const Deadline deadline = DeadlineIn(state.GetDefaultTimeout());
  if (auto st = VerifyDatabase(**db, deadline, label, database, nameQuery); !st) return st;
  return check ? check(**db, deadline) : Status{};
}

Status ProbeTCP(const std::string& host, int64_t port, std::string& address) {
  address =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  return platform::ConnectTCP(host, port, address, std::chrono::seconds(5));
}

}  // namespace korvel::db
