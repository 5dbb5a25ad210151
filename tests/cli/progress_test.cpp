#include "cli/progress.hpp"

#include <gtest/gtest.h>

namespace korvel::cli {
namespace {

TEST(Progress, BytesWithTheirTotalWhenKnown) {
  struct Case {
    size_t bytes;
    std::optional<uint64_t> total;
    const char* want;
  };
  const Case cases[] = {
      {37'300'000, std::nullopt, "37.3 MB"},
      {37'300'000, 120'000'000, "37.3 MB of 120.0 MB (31%)"},
      {0, 5'000, "0 B of 5 kB (0%)"},
      {5'000, 5'000, "5 kB of 5 kB (100%)"},
      {6'000, 5'000, "6 kB of 5 kB (100%)"},  // a server that said less than it sent
      {1'000, 0, "1 kB"},                     // an empty declared body says nothing
  };
  for (const Case& c : cases) EXPECT_EQ(FormatBytesOf(c.bytes, c.total), c.want) << c.want;
  EXPECT_EQ(FormatCount(35000), "35,000");
}

}  // namespace
}  // namespace korvel::cli
