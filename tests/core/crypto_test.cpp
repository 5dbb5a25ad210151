#include "core/crypto.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

std::string Hex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

TEST(Crypto, Sha256MatchesTheStandardsVectors) {
  EXPECT_EQ(Hex(*Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(*Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(*Sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Crypto, Sha256OfPiecesIsTheDigestOfTheWhole) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "piece " + std::to_string(i) + ";";
  const std::string whole = HexDigest(*Sha256(text));
  EXPECT_EQ(whole, Hex(*Sha256(text)));
  for (const size_t step : {size_t{1}, size_t{63}, size_t{64}, size_t{4097}, text.size()}) {
    Sha256Stream stream;
    for (size_t at = 0; at < text.size(); at += step)
      stream.Update(std::string_view(text).substr(at, step));
    EXPECT_EQ(HexDigest(*stream.Finish()), whole) << step;
  }
  Sha256Stream empty;
  EXPECT_EQ(HexDigest(*empty.Finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Crypto, RandomBytesDiffer) {
  std::array<uint8_t, 16> a{}, b{};
  ASSERT_TRUE(RandomBytes(a));
  ASSERT_TRUE(RandomBytes(b));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace korvel
