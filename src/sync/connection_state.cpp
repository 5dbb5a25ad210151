#include "sync/connection_state.hpp"

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/tcp.hpp"
#include "service/credentials.hpp"

namespace korvel::sync {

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
  // The password goes to the secret store first, so a written file never lacks its password.
  if (!password.empty()) {
    if (auto st = store.Set(account, "Korvel CLI " + label + " password", password); !st) {
      return Wrapf("could not save the " + label + " password: ", st.error());
    }
  }
  if (auto st = platform::WriteFileAtomic(*path, text, 0600); !st) {
    return Wrapf("could not write " + label + " config: ", st.error());
  }
  return {};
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
