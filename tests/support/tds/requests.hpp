#pragma once
// The client's messages as the stand-in reads them: the login, SQL batches, RPC calls (with
// sp_executesql's statement, declarations and values taken apart) and transaction requests.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/tds/script.hpp"

namespace korvel::testing::tds {

struct Login {
  uint32_t tdsVersion = 0;
  uint32_t packetSize = 4096;
  std::string host, user, password, app, server, library, database;
};

Login ReadLogin(std::string_view body);

// A SQL batch or an RPC message as a request (connection and size are the caller's).
Request ReadBatch(std::string_view body);
Request ReadRpc(std::string_view body);

// A transaction manager request: Begin, Commit or Rollback; `beginAgain` when a commit or
// rollback asks for a new transaction at once.
Request::Kind ReadTransaction(std::string_view body, bool& beginAgain);

// "@p1 nvarchar(4000), @p2 decimal(15, 4)" -> the declaration of each name, in order.
std::vector<std::pair<std::string, std::string>> SplitDeclarations(std::string_view list);

}  // namespace korvel::testing::tds
