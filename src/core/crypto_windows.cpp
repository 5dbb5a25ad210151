#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "core/crypto.hpp"

namespace korvel {
namespace {

bool Ok(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

Result<Sha256Digest> Sha256(std::string_view data) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Ok(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return Fail("SHA-256 failed");
  }
  Sha256Digest digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = Ok(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  // BCryptHashData takes at most 4 GiB at once.
  for (size_t done = 0; ok && done < data.size();) {
    const ULONG part = static_cast<ULONG>(std::min<size_t>(data.size() - done, 0x40000000));
    ok = Ok(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + done)),
                           part, 0));
    done += part;
  }
  ok = ok && Ok(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return Fail("SHA-256 failed");
  return digest;
}

Status RandomBytes(std::span<uint8_t> out) {
  if (!Ok(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return Fail("could not read random bytes");
  }
  return {};
}

}  // namespace korvel
