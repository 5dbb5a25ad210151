#include "core/uuid.hpp"

#include <array>

#include "core/crypto.hpp"

namespace korvel {

Result<std::string> NewUUIDv4() {
  std::array<uint8_t, 16> b{};
  if (!RandomBytes(b)) {
    return Fail("could not read random bytes for a UUID");
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

}  // namespace korvel
