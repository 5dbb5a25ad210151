#pragma once
// The character classes JSON reading needs, shared by the whole-text reader and the scanner fed
// in pieces so both judge every byte alike.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvel::json::chars {

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when any byte of `w` is a quote, a backslash or a control character: the bytes that end
// the fast run through a string. Eight bytes are tested at once.
inline bool HasStringSpecial(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t backslash = w ^ (kOnes * '\\');
  const uint64_t zeroQuote = (quote - kOnes) & ~quote;
  const uint64_t zeroBackslash = (backslash - kOnes) & ~backslash;
  const uint64_t control = (w - kOnes * 0x20) & ~w;
  return ((zeroQuote | zeroBackslash | control) & kHighs) != 0;
}

// The first position from `at` on, before `n`, that holds a quote, a backslash or a control
// character (or `n`): a string's plain bytes are passed eight at a time, then one by one.
inline size_t SkipPlainStringBytes(const char* data, size_t at, size_t n) {
  while (at + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, data + at, 8);
    if (HasStringSpecial(w)) break;
    at += 8;
  }
  while (at < n) {
    const auto c = static_cast<unsigned char>(data[at]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++at;
  }
  return at;
}

}  // namespace korvel::json::chars
