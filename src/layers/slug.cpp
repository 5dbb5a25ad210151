#include "layers/slug.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace korvel::layers {
namespace {

struct Transliteration {
  uint32_t codePoint;
  const char* ascii;
};

constexpr Transliteration kTable[] = {
#include "layers/transliteration_table.inc"
};

const char* Transliterate(uint32_t cp) {
  const auto it =
      std::lower_bound(std::begin(kTable), std::end(kTable), cp,
                       [](const Transliteration& t, uint32_t c) { return t.codePoint < c; });
  return it != std::end(kTable) && it->codePoint == cp ? it->ascii : "";
}

bool IsSlugChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string Slugify(std::string_view text) {
  text = TrimSpace(text);
  // Substitutions and transliteration, one character at a time.
  std::string ascii;
  while (!text.empty()) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(text, cp);
    if (len == 0) {  // a stray byte has no transliteration
      text.remove_prefix(1);
      continue;
    }
    text.remove_prefix(len);
    if (cp == '&') {
      ascii += "and";
    } else if (cp == '@') {
      ascii += "at";
    } else if (cp == '"' || cp == '\'' || cp == 0x2019) {
      continue;
    } else if (cp >= 0x2012 && cp <= 0x2015) {
      ascii += '-';
    } else if (cp < 0x80) {
      ascii += static_cast<char>(cp);
    } else {
      ascii += Transliterate(cp);
    }
  }
  ascii = ToLowerASCII(ascii);
  std::string slug;
  for (char c : ascii) {
    const char out = IsSlugChar(c) ? c : '-';
    if (out == '-' && !slug.empty() && slug.back() == '-') continue;
    slug += out;
  }
  const size_t first = slug.find_first_not_of("-_");
  if (first == std::string::npos) return "";
  const size_t last = slug.find_last_not_of("-_");
  return slug.substr(first, last - first + 1);
}

}  // namespace korvel::layers
