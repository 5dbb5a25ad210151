#pragma once
// The system's cryptography: SHA-256 and random bytes fit for identifiers. One implementation per
// operating system (OpenSSL's libcrypto on Linux, BCrypt on Windows).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"

namespace korvel {

using Sha256Digest = std::array<uint8_t, 32>;

Result<Sha256Digest> Sha256(std::string_view data);

// Fills `out` from the system's cryptographically secure generator.
Status RandomBytes(std::span<uint8_t> out);

}  // namespace korvel
