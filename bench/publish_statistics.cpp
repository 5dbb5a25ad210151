// publish_statistics: publishing's time when the planner's statistics of the published tables
// were taken at the worst moment, beside the same publishing with no such statistics, in one run
// on one server.
//
//   scripts/bench-publish-statistics [records] [seed]       (default 120000 records, seed 1)
//   build/bench/publish_statistics [--records N] [--seed S]  (inside with-keyring and
//                                                            with-postgres)
//
// Every case is a first `korvel-cli sync pull` of the same generated data set by the built
// program into a fresh database of the same cluster; publishing's time is read from its debug
// log. Before the pull:
//   control         nothing;
//   analyzed empty  ANALYZE of the published tables while they are empty, as autovacuum does
//                   between the raw import and publishing;
//   analyzed mid-load
//                   ANALYZE of the published tables while another session's rows are being
//                   written to them and not yet committed (then rolled back): the statistics say
//                   the tables' pages hold no row at all, whatever they will hold.
// It prints each case's time and its ratio to the control, and ends with status 1 when a pull
// fails or publishes other rows than the control.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json_scan.hpp"
#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"
#include "support/postgres_fixture.hpp"
#include "support/sync_fixture.hpp"
#include "support/test_cluster.hpp"

namespace korvel::bench {
namespace {

using testing::Dataset;
using testing::SyncCli;
using testing::TestDatabase;

constexpr const char* kToken = "bench-token";
constexpr const char* kPublished =
    "public.korvel_geometry, public.korvel_assets, "
    "public.korvel_components";

struct Case {
  const char* name;
  // Runs on the configured, empty mirror before the pull; returns an error text or "".
  std::string (*prepare)(const TestDatabase& db);
};

std::string AnalyzedEmpty(const TestDatabase& db) {
  auto st = db.Exec(std::string("ANALYZE ") + kPublished);
  return st ? "" : st.error().message();
}

// Another session writes rows and holds them uncommitted while the tables are analyzed: the
// analysis counts their pages but none of their rows.
std::string AnalyzedMidLoad(const TestDatabase& db) {
  auto writer = db.Connect();
  auto tx = writer->Begin(db::DeadlineIn(std::chrono::minutes(5)));
  if (!tx) return tx.error().message();
  for (const char* insert : {
           "INSERT INTO public.korvel_geometry (shape_record_id, shape) SELECT 'x' || g, "
           "ST_SetSRID(ST_MakePoint(g, g), 28355) FROM generate_series(1, 20000) AS g",
           "INSERT INTO public.korvel_assets (asset_record_id, asset_config_id, asset_custom_data) "
           "SELECT 'x' || g, 'c', '{}' FROM generate_series(1, 20000) AS g",
           "INSERT INTO public.korvel_components (component_record_id, asset_record_id, "
           "component_config_id, component_custom_data) SELECT 'x' || g, 'x' || g, 'c', '{}' "
           "FROM generate_series(1, 20000) AS g",
       }) {
    if (auto r = (*tx)->Exec(insert); !r) return r.error().message();
  }
  if (auto st = db.Exec(std::string("ANALYZE ") + kPublished); !st) return st.error().message();
  (void)(*tx)->Rollback();
  return "";
}

const Case kCases[] = {
    {"control", nullptr},
    {"analyzed empty", AnalyzedEmpty},
    {"analyzed mid-load", AnalyzedMidLoad},
};

// The milliseconds of the last "Publishing finished" event in the log, or -1.
int64_t PublishingMilliseconds(const std::string& log) {
  const size_t at = log.rfind("\"message\":\"Publishing finished\"");
  if (at == std::string::npos) return -1;
  const size_t start = log.rfind('\n', at) + 1;
  const std::string key = "\"milliseconds\":";
  const size_t field = log.find(key, start);
  if (field == std::string::npos || field > at) return -1;
  int64_t ms = -1;
  const char* begin = log.data() + field + key.size();
  std::from_chars(begin, log.data() + log.size(), ms);
  return ms;
}

struct Outcome {
  int64_t milliseconds = -1;
  std::string published;  // row counts of the published tables
  std::string failure;
};

Outcome RunCase(const Case& c, const std::string& apiBaseURL) {
  Outcome out;
  const TestDatabase db;
  if (!db.Problem().empty()) return {-1, "", db.Problem()};
  const SyncCli user(db.Settings(), apiBaseURL, kToken);
  auto r = user.Configure();
  if (r.exitCode != 0) return {-1, "", "configure: " + r.out + r.err};
  if (c.prepare != nullptr) {
    if (std::string e = c.prepare(db); !e.empty()) return {-1, "", "forcing: " + e};
  }
  r = user.Pull();
  if (r.exitCode != 0) return {-1, "", "pull: " + r.out + r.err};
  out.milliseconds = PublishingMilliseconds(user.Log());
  out.published = db.Scalar(
      "SELECT (SELECT count(*) FROM korvel_assets) || ' assets, ' || (SELECT count(*) FROM "
      "korvel_components) || ' components, ' || (SELECT count(*) FROM korvel_geometry) || ' "
      "shapes'");
  if (out.milliseconds < 0) out.failure = "no publishing figure in the log";
  return out;
}

int Run(int argc, char** argv) {
  testing::DatasetOptions options;
  options.records = 120000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--records") {
      options.records = std::atoll(argv[i + 1]);
    } else if (flag == "--seed") {
      options.seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: publish_statistics [--records N] [--seed S]\n");
      return 2;
    }
  }
  if (!testing::HaveTestCluster()) {
    std::fprintf(stderr,
                 "no database cluster: run scripts/bench-publish-statistics, or this program "
                 "through tests/support/with-keyring tests/support/with-postgres\n");
    return 2;
  }
  const Dataset dataset(options);
  testing::FakeService service;
  testing::ServeDataset(service, dataset, {.token = kToken, .secondPull = false});
  std::printf(
      "publishing a first pull of %lld records (seed %llu), each case in a fresh database\n",
      static_cast<long long>(options.records), static_cast<unsigned long long>(options.seed));
  int status = 0;
  int64_t control = -1;
  std::string controlRows;
  for (const Case& c : kCases) {
    const Outcome out = RunCase(c, service.BaseURL());
    if (!out.failure.empty()) {
      std::printf("%-18s failed: %s\n", c.name, out.failure.c_str());
      status = 1;
      continue;
    }
    if (control < 0) {
      control = out.milliseconds;
      controlRows = out.published;
    }
    std::printf(
        "%-18s publishing %7.2f s   %5.2fx control   %s\n", c.name,
        static_cast<double>(out.milliseconds) / 1000,
        control > 0 ? static_cast<double>(out.milliseconds) / static_cast<double>(control) : 0.0,
        out.published.c_str());
    if (out.published != controlRows) status = 1;
  }
  return status;
}

}  // namespace
}  // namespace korvel::bench

int main(int argc, char** argv) {
  return korvel::bench::Run(argc, argv);
}
