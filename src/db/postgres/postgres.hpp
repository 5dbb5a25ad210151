#pragma once
// PostgreSQL backend over libpq: parameters as $1, $2, ..., bulk insert through COPY.

#include <chrono>
#include <memory>
#include <string>

#include "db/database.hpp"

namespace korvel::db::postgres {

// Settings for one connection; the password never appears in a message.
struct ConnectionSettings {
  std::string host;
  int port = 5432;
  std::string database;
  std::string user;
  std::string password;
  std::string sslmode = "prefer";
  int connectTimeoutSeconds = 15;
  // Added to the message when the server asks for a password and libpq found none.
  std::string passwordNote;
  // How long the server has to answer a statement cancelled at its deadline before the
  // connection is given up (a silent network never answers).
  std::chrono::milliseconds cancelGrace{5000};
};

// A handle that connects on first use (Ping, Begin, QueryAll).
std::unique_ptr<Database> Open(ConnectionSettings settings);

}  // namespace korvel::db::postgres
