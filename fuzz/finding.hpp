#pragma once
// A property a target checks, broken: said on stderr, and the run stops (libFuzzer keeps the
// input in build-fuzz/findings; a seed replay fails).

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

}  // namespace fuzz

// Says `what` (worked out only then) and stops when `holds` is false.
#define FUZZ_CHECK(holds, what)          \
  do {                                   \
    if (!(holds)) ::fuzz::Finding(what); \
  } while (false)

namespace fuzz {}  // namespace fuzz
