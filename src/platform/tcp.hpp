#pragma once
// A plain TCP connection test: is anything listening at a host and port?

#include <chrono>
#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace korvel::platform {

// Connects to `host`:`port` within `limit` (trying each address the name resolves to) and closes
// the connection at once. Failures read "dial tcp <address>: <reason>", with `address` as the
// caller writes it; a failure to close reads "close: <reason>".
Status ConnectTCP(const std::string& host, int64_t port, const std::string& address,
                  std::chrono::milliseconds limit);

}  // namespace korvel::platform
