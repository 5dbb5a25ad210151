#include "sync/connection_state.hpp"

#include <algorithm>
#include <limits>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/tcp.hpp"
#include "service/credentials.hpp"

namespace korvel::sync {

Duration DatabaseTimeout(int64_t nanoseconds) {
  return nanoseconds <= 0 ? kDefaultDatabaseTimeout : Duration(nanoseconds);
}

int WholeSecondsUp(Duration timeout) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout).count();
  return static_cast<int>(std::clamp<int64_t>(seconds, 1, std::numeric_limits<int>::max()));
}

Result<std::string> SettingsFilePath(const std::string& fileName) {
  auto dir = service::AuthDirPath();
  if (!dir) return dir;
  return *dir + "/" + fileName;
}

Status SaveSettingsFile(const std::string& fileName, const std::string& text, const std::string& label,
                        platform::SecretStore& store, const char* account, const std::string& password) {
  if (auto st = service::MakeAuthDir(); !st) return st;
  auto path = SettingsFilePath(fileName);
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
    return Wrapf("could not authenticate to " + label + " database " + Quote(expected) + ": ", st.error());
  }
  auto rows = db.QueryAll(deadline, nameQuery);
  if (!rows || rows->empty() || !std::holds_alternative<std::string>(rows->front().front())) {
    const Error cause = rows ? Error("no database name returned") : rows.error();
    return Wrapf("could not verify " + label + " database " + Quote(expected) + ": ", cause);
  }
  const std::string& actual = std::get<std::string>(rows->front().front());
  if (actual != expected) {
    return Fail("connected to " + label + " database " + Quote(actual) + ", expected " + Quote(expected));
  }
  return {};
}

Status ProbeTCP(const std::string& host, int64_t port, std::string& address) {
  address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  return platform::ConnectTCP(host, port, address, std::chrono::seconds(5));
}

}  // namespace korvel::sync
