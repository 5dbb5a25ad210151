// The dimension words dropped from well-known text, against the rule written plainly as a
// regular expression (the C library's): the same text out, and a refusal exactly when a
// dropped word is M.

#include <regex.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "finding.hpp"
#include "publish/wkt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A geometry keyword as a whole word, blanks, and the whole word ZM, Z or M, in any case;
  // the blanks are those of \s in RE2, which the rule is written for. POSIX takes the longest
  // match where RE2 takes the first alternative, which the word boundaries make the same.
  static const regex_t rule = [] {
    regex_t r;
    if (regcomp(&r,
                "\\b(POINT|LINESTRING|POLYGON|MULTIPOINT|MULTILINESTRING|MULTIPOLYGON|"
                "GEOMETRYCOLLECTION)[ \t\n\f\r]+(ZM|Z|M)\\b",
                REG_EXTENDED | REG_ICASE) != 0) {
      fuzz::Finding("the rule does not compile");
    }
    return r;
  }();
  const std::string wkt(reinterpret_cast<const char*>(data), size);
  auto got = korvel::publish::RewriteWKTDimensions(wkt);
  // regexec reads a C string.
  if (wkt.find('\0') != std::string::npos) return 0;

  std::string expected;
  bool measure = false;
  size_t at = 0;
  regmatch_t match[3];
  // A match ends before a non-word character or at the end, where no keyword starts, so the
  // search may begin again there without the character before it.
  while (at < wkt.size() &&
         regexec(&rule, wkt.c_str() + at, 3, match, at > 0 ? REG_NOTBOL : 0) == 0) {
    expected.append(wkt, at, static_cast<size_t>(match[1].rm_eo));
    const std::string_view word(wkt.c_str() + at + match[2].rm_so,
                                static_cast<size_t>(match[2].rm_eo - match[2].rm_so));
    measure = measure || word == "M" || word == "m";
    at += static_cast<size_t>(match[0].rm_eo);
  }
  expected.append(wkt, at);

  auto shown = [&] { return "WKT \"" + wkt + "\": "; };
  if (measure) {
    FUZZ_CHECK(!got && got.error().message() == "M-only WKT is not supported",
               shown() + "a measure without elevation is not refused");
  } else {
    FUZZ_CHECK(got.has_value(), shown() + "refused: " + (got ? "" : got.error().message()));
    FUZZ_CHECK(*got == expected, shown() + "gives \"" + *got + "\", the rule \"" + expected + "\"");
  }
  return 0;
}
