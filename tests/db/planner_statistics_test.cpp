// Publishing's plans after the planner's statistics of the published tables were taken at the
// worst moment: while the tables were empty, as autovacuum may do between the raw import and
// publishing. The tables are analyzed again inside the batch's transaction, so the set-based
// statements are planned for what the tables hold (bench/publish_statistics prints the times).

#include <gtest/gtest.h>

#include "support/sync_fixture.hpp"

namespace korvel::testing {
namespace {

class PlannerStatistics : public SyncTest {
 protected:
  // Each published table's rows as the planner takes them, and as they are.
  std::vector<std::pair<int64_t, int64_t>> Believed() {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const char* table : {"korvel_assets", "korvel_components", "korvel_geometry"}) {
      out.emplace_back(
          std::stoll(Scalar("SELECT reltuples::bigint FROM pg_class WHERE oid = 'public." +
                            std::string(table) + "'::regclass")),
          std::stoll(Scalar("SELECT count(*) FROM public." + std::string(table))));
    }
    return out;
  }
};

// The published tables analyzed while empty, then a first pull: by the end of publishing each
// is known by (about) its size, not as the empty table it was analyzed as.
TEST_F(PlannerStatistics, TablesAnalyzedWhileEmptyArePlannedForTheirSize) {
  const Dataset dataset({.records = 6000, .seed = 5, .faults = {}});
  Serve(dataset);
  Exec("ANALYZE public.korvel_assets, public.korvel_components, public.korvel_geometry");
  const RunResult r = cli_->Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const auto& [believed, rows] : Believed()) {
    ASSERT_GT(rows, 1000);
    EXPECT_LE(std::abs(believed - rows), rows / 2) << believed << " taken for " << rows;
  }
}

// Inside a batch's transaction: a table whose statistics are far from its live size is analyzed,
// its own uncommitted rows counted; an empty table known as empty is left as it is.
TEST_F(PlannerStatistics, TheBatchsOwnRowsAreCountedInsideItsTransaction) {
  Exec("ANALYZE public.korvel_assets, public.korvel_geometry");
  auto db = Connect();
  auto tx = db->Begin(db::DeadlineIn(std::chrono::minutes(1)));
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE((*tx)->Exec(
      "INSERT INTO public.korvel_assets (asset_record_id, asset_config_id, asset_custom_data) "
      "SELECT 'a' || g, 'c', '{}' FROM generate_series(1, 5000) AS g"));
  ASSERT_TRUE(
      (*tx)->Exec("SELECT public.korvel_refresh_statistics(ARRAY['public.korvel_assets'::regclass, "
                  "'public.korvel_geometry'::regclass])"));
  auto reader = (*tx)->Query(
      "SELECT reltuples::bigint FROM pg_class WHERE oid IN ('public.korvel_assets'::regclass, "
      "'public.korvel_geometry'::regclass) ORDER BY relname");
  ASSERT_TRUE(reader) << reader.error().message();
  std::vector<db::Value> believed;
  for (auto row = (*reader)->Next(); row && *row; row = (*reader)->Next())
    believed.push_back((**row)[0]);
  reader->reset();
  (void)(*tx)->Rollback();
  EXPECT_EQ(believed, (std::vector<db::Value>{int64_t{5000}, int64_t{0}}));
}

}  // namespace
}  // namespace korvel::testing
