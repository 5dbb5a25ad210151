#include "publish/wkt.hpp"

#include <array>

namespace korvel::publish {
namespace {

constexpr std::array<std::string_view, 7> kKeywords = {
    "POINT",           "LINESTRING",   "POLYGON",           "MULTIPOINT",
    "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"};

bool IsWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsUpper(std::string_view text, std::string_view upperWord) {
  if (text.size() != upperWord.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Upper(text[i]) != upperWord[i]) return false;
  }
  return true;
}

// The length of the geometry keyword standing as a whole word at `at`, or 0.
size_t KeywordAt(std::string_view s, size_t at, size_t wordEnd) {
  for (std::string_view keyword : kKeywords) {
    if (wordEnd - at == keyword.size() && EqualsUpper(s.substr(at, keyword.size()), keyword))
      return keyword.size();
  }
  return 0;
}

}  // namespace

Result<std::string> RewriteWKTDimensions(std::string_view s) {
  std::string out;
  size_t copied = 0;  // s[copied..] is not in `out` yet
  bool measureOnly = false;
  size_t i = 0;
  while (i < s.size()) {
    if (!IsWordChar(s[i])) {
      ++i;
      continue;
    }
    // A word starts here (the character before it is no word character): no match can start
    // inside it, so it is looked at once and passed over whole.
    size_t wordEnd = i;
    while (wordEnd < s.size() && IsWordChar(s[wordEnd])) ++wordEnd;
    if (KeywordAt(s, i, wordEnd) == 0) {
      i = wordEnd;
      continue;
    }
    size_t dim = wordEnd;
    while (dim < s.size() && IsSpace(s[dim])) ++dim;
    size_t dimEnd = dim;
    while (dimEnd < s.size() && IsWordChar(s[dimEnd])) ++dimEnd;
    const std::string_view word = s.substr(dim, dimEnd - dim);
    if (dim == wordEnd ||
        !(EqualsUpper(word, "ZM") || EqualsUpper(word, "Z") || EqualsUpper(word, "M"))) {
      i = wordEnd;
      continue;
    }
    if (EqualsUpper(word, "M")) measureOnly = true;
    if (out.empty()) out.reserve(s.size());
    out.append(s.substr(copied, wordEnd - copied));
    copied = dimEnd;
    i = dimEnd;
  }
  if (measureOnly) return Fail("M-only WKT is not supported");
  if (copied == 0) return std::string(s);
  out.append(s.substr(copied));
  return out;
}

}  // namespace korvel::publish
