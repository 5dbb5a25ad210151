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

struct Sha256Stream::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(std::string_view piece) {
  if (state_->ok) state_->ok = EVP_DigestUpdate(state_->context, piece.data(), piece.size()) == 1;
}

Result<Sha256Digest> Sha256Stream::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 ||
      length != digest.size()) {
    state_->ok = false;
    return Fail("SHA-256 failed");
  }
  state_->ok = false;
  return digest;
}

Status RandomBytes(std::span<uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    return Fail("could not read random bytes");
  return {};
}

}  // namespace korvel
