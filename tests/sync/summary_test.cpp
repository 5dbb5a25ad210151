// The line that ends every pull and rebuild: what it counts, by which kind of warning.

#include "sync/summary.hpp"

#include <gtest/gtest.h>

#include "records/labels.hpp"

namespace korvel::sync {
namespace {

// Renders each field as "name=value ", printing only int64 values; a field of any other type
// appears as "name= ".
std::string Text(const LogFields& fields) {
  std::string out;
  for (const LogField& f : fields) {
    out += f.name + "=";
    if (const auto* n = std::get_if<int64_t>(&f.value)) out += std::to_string(*n);
    out += " ";
  }
  return out;
}

RunSummary Summary(std::string subcommand, int64_t batches, int64_t records, int64_t shapes) {
  RunSummary s;
  s.subcommand = std::move(subcommand);
  s.batches = batches;
  s.records = records;
  s.shapes = shapes;
  return s;
}

// Warnings are counted by the kind attached to the Error. The kind survives Error::Wrap, and an
// Error with no kind counts as other_warnings. `warnings=6` is the five listed plus the one view
// not removed.
TEST(RunSummary, CountsEachKindOfWarningByItsCauseNotItsWording) {
  RunSummary s = Summary("pull", 1, 3000, 1200);
  s.layerViews = 25;
  s.warnings = {
      Error("shape \"s1\" in batch b contained invalid geometry", publish::WarnRepairedShape()),
      // Wrapped as publishing wraps an option value's warning.
      Error::Wrap("asset \"a1\" configuration \"c\": ",
                  Error("attribute \"Size\" (f1) has unknown option value 9",
                        records::WarnUnknownOptionValue())),
      Error("shape \"s2\" in batch b contained invalid geometry", publish::WarnRepairedShape()),
      Error("record a2. could not find configuration \"x\" is missing",
            publish::WarnMissingConfiguration()),
      Error("something new"),
  };
  s.viewsNotRemoved = 1;
  EXPECT_EQ(Text(SummaryFields(s)),
            "batches=1 records=3000 shapes=1200 layer_views=25 warnings=6 repaired_shapes=2 "
            "unknown_option_values=1 missing_configurations=1 other_warnings=1 "
            "views_not_removed=1 ");
  // The flag adds the pointer to the log, but only when there are warnings; a clean run leaves it
  // out, as ACleanRunAndAFailedRefresh shows.
  EXPECT_EQ(SummaryMessage(s, true), "Sync pull summary; every warning is in korvelcli.log");
  EXPECT_EQ(SummaryMessage(s, false), "Sync pull summary");
}

TEST(RunSummary, ACleanRunAndAFailedRefresh) {
  RunSummary clean = Summary("rebuild", 2, 10, 4);
  clean.layerViews = 3;
  // A count for a kind of warning appears only when it is not zero, while the four totals and
  // `warnings` always appear.
  EXPECT_EQ(Text(SummaryFields(clean)), "batches=2 records=10 shapes=4 layer_views=3 warnings=0 ");
  EXPECT_EQ(SummaryMessage(clean, true), "Sync rebuild summary");
  // No layer refresh finished: no layer view count.
  const RunSummary failed = Summary("pull", 0, 0, 0);
  EXPECT_EQ(Text(SummaryFields(failed)), "batches=0 records=0 shapes=0 warnings=0 ");
}

}  // namespace
}  // namespace korvel::sync
