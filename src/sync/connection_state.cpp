#include "sync/connection_state.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <fcntl.h>

#include "core/strings.hpp"
#include "platform/files.hpp"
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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Fail("dial tcp " + address + ": lookup " + host + ": " + ::gai_strerror(rc));
  }
  std::string lastError = "no address";
  bool connected = false;
  for (addrinfo* a = found; a != nullptr && !connected; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      lastError = SystemErrorText(errno);
      continue;
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd pfd{fd, POLLOUT, 0};
      rc = ::poll(&pfd, 1, 5000);
      if (rc == 0) {
        lastError = "i/o timeout";
        rc = -1;
      } else if (rc > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
        if (err != 0) lastError = SystemErrorText(err);
      } else {
        lastError = SystemErrorText(errno);
      }
    } else if (rc != 0) {
      lastError = SystemErrorText(errno);
    }
    connected = rc == 0;
    if (::close(fd) != 0 && connected) {
      ::freeaddrinfo(found);
      return Fail("close: " + SystemErrorText(errno));
    }
  }
  ::freeaddrinfo(found);
  if (!connected) return Fail("dial tcp " + address + ": " + lastError);
  return {};
}

}  // namespace korvel::sync
