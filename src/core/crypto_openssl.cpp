#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/crypto.hpp"

namespace korvel {

Result<Sha256Digest> Sha256(std::string_view data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    return Fail("SHA-256 failed");
  }
  return digest;
}

Status RandomBytes(std::span<uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    return Fail("could not read random bytes");
  return {};
}

}  // namespace korvel
