#pragma once
// The system's cryptography: SHA-256 and random bytes fit for identifiers. One implementation per
// operating system (OpenSSL's libcrypto on Linux, BCrypt on Windows).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel {

using Sha256Digest = std::array<uint8_t, 32>;

Result<Sha256Digest> Sha256(std::string_view data);

// SHA-256 of a text that arrives in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(std::string_view piece);
  // The digest of everything given; the stream is spent afterwards.
  Result<Sha256Digest> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hexadecimal.
std::string HexDigest(const Sha256Digest& digest);

// Fills `out` from the system's cryptographically secure generator.
Status RandomBytes(std::span<uint8_t> out);

}  // namespace korvel
