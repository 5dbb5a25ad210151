// first_pull: how long a first `korvel-cli sync pull` of a whole data set takes on PostgreSQL
// or into a GeoPackage, how much memory it needs, and how far each phase is from what the
// database itself can do.
//
//   scripts/bench-first-pull [records] [seed] [postgres|gpkg] [MBIT/MS]
//                                      (default 1000000, postgres, loopback)
//   build/bench/first_pull [--records N] [--seed S] [--database postgres|gpkg] [--link MBIT/MS]
//                          [--fail-above F] [--nightly CHANGES]
//                          (postgres: inside with-keyring and with-postgres; N up to 5000000)
//
// --fail-above F ends it with status 1 when a figure passes F times its goal against its
// same-run limit: the test suite runs it small with a generous F, a guard against a change that
// makes a phase ten times slower, not a timed test.
//
// --nightly CHANGES measures the nightly pull instead: a mirror of 6,000 records and one of N
// are pulled whole, then each pulls CHANGES changes (an asset updated, then a group deleted,
// in turn) and then nothing new, each as the whole `sync pull` command with the phases its log
// times (and on PostgreSQL the statements it sent). The big mirror's pulls are set against the
// small one's: a nightly pull is to cost what its changes cost, not what the mirror holds.
//
// --link serves the answers as over a link of MBIT megabits a second whose answers begin MS
// milliseconds after they are asked for (100/20: a customer's line); the answer's transfer alone
// over that link is timed first, so the pull's phases can be set against it.
//
// Into a GeoPackage the limits are the same raw and published rows loaded into the same tables
// by prepared statements in one transaction, and ogr2ogr loading the same shapes (as GeoJSON)
// into a GeoPackage; the whole pull is set against that load plus the raw rows'.
//
// It generates a first pull of N records (assets with components, shapes of every kind) and
// serves it from the service double, configures the built program against a throwaway
// database, runs `sync pull` with debug logging and reads each phase's time and peak memory
// from the log. In the same run, on the same server, it measures the limits: the same raw rows
// stored by a bare COPY, and the same published rows loaded set-based with ST_MakeValid. With
// pg_stat_statements preloaded it also counts the statements the pull sent and shows where the
// server's time went. It ends with status 1 when the pull published other rows than the data
// set holds, stored other raw rows than the bare COPY, or logged no phase figures.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_scan.hpp"
#include "db/postgres/backend.hpp"
#include "db/postgres/postgres.hpp"
#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"
#include "first_pull/gpkg.hpp"
#include "first_pull/limits.hpp"
#include "first_pull/pg.hpp"
#include "platform/http.hpp"
#include "pull/pull.hpp"
#include "service/api_client.hpp"
#include "support/test_support.hpp"
#include "sync/sync_handler.hpp"

namespace korvel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::RunOptions;
using testing::RunResult;

constexpr int kEpsg = 28355;
constexpr double kDeadlineSeconds = 300;

struct Options {
  int64_t records = 1000000;
  uint64_t seed = 1;
  // The link the answers travel over; 0 megabits: as fast as loopback goes.
  int64_t linkMbit = 0;
  int64_t linkLatencyMs = 0;
  std::string database = "postgres";  // or "gpkg"
  // A figure past this many times its goal is a fault; 0: figures are only printed.
  double failAbove = 0;
  // When set: the nightly pull instead. A mirror of a few thousand records and one of `records`
  // are pulled whole, then each pulls this many changes (an asset updated, a group deleted, in
  // turn) and then nothing new; the big mirror's nightly pull is set against the small one's.
  std::optional<int64_t> nightlyChanges;
};

constexpr int64_t kMaxRecords = 5000000;
// The small mirror a nightly pull on a big one is set against.
constexpr int64_t kNightlyReferenceRecords = 6000;
// A nightly pull's time may grow with the mirror at most this much, from 6,000 records up.
constexpr double kNightlyGoal = 2.0;
// What a pull may take at any size of answer.
constexpr double kPeakMemoryGoalMB = 512;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}
double MB(double bytes) {
  return bytes / 1e6;
}

int64_t Field(const std::map<std::string, int64_t>& m, const char* key) {
  const auto it = m.find(key);
  return it != m.end() ? it->second : 0;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

PgSettings Cluster(const std::string& database) {
  PgSettings s{Env("KORVEL_TEST_PGHOST"), Env("KORVEL_TEST_PGPORT"), Env("KORVEL_TEST_PGUSER"),
               Env("KORVEL_TEST_PGPASSWORD"), database};
  if (s.host.empty()) {
    throw std::runtime_error(
        "no database cluster: run scripts/bench-first-pull, or this program through "
        "tests/support/with-keyring "
        "tests/support/with-postgres");
  }
  return s;
}

// The sync schema, applied as `sync configure` applies it.
void CreateSchema(const PgSettings& s) {
  const auto db = db::postgres::Open(
      {s.host, std::stoi(s.port), s.database, s.user, s.password, "disable", 15, ""});
  const db::Backend backend = db::PostgresBackend();
  auto tx = db->Begin(db::DeadlineIn(std::chrono::minutes(5)));
  if (!tx) throw std::runtime_error("schema: " + tx.error().message());
  for (const auto& script : backend.schema) {
    if (auto st = backend.applyScript(**tx, script, kEpsg); !st) {
      throw std::runtime_error(std::string(script.name) + ": " + st.error().message());
    }
  }
  if (auto st = (*tx)->Commit(); !st) throw std::runtime_error("schema: " + st.error().message());
}

// The machine's load averages over 1, 5 and 15 minutes: figures taken on a busy machine are
// read with them.
std::string LoadAverage() {
  const std::string text = testing::ReadFile("/proc/loadavg");
  size_t end = 0;
  for (int fields = 0; fields < 3 && end != std::string::npos; ++fields)
    end = text.find(' ', end + 1);
  return text.substr(0, end);
}

// The last line the program wrote, without the console's colours.
std::string LastLine(const RunResult& r) {
  std::string text;
  const std::string& written = r.err.empty() ? r.out : r.err;
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\x1b') {
      i = written.find('m', i);
      if (i == std::string::npos) break;
      continue;
    }
    text += written[i];
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// The debug events the pull logs for each phase, summed over batches.
struct PullEvents {
  std::map<std::string, int64_t> fetched;  // "Sync pull fetched"
  int64_t rawMilliseconds = 0, rawRows = 0, rawPeak = 0, rawBatches = 0;
  int64_t publishedRecords = 0, publishedShapes = 0;
  std::map<std::string, int64_t> finished;  // "Publishing finished"
};

// One line of a JSON log: its message, its text fields and its whole-number fields.
struct LogLine {
  std::string message;
  std::map<std::string, std::string> texts;
  std::map<std::string, int64_t> numbers;
};

std::vector<LogLine> ReadLog(const std::string& logPath) {
  std::vector<LogLine> lines;
  const std::string log = testing::ReadFile(logPath);
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string_view text(log.data() + at, end - at);
    at = end + 1;
    LogLine line;
    const Status read =
        json::ParseObject(text, [&](std::string_view key, const json::Value& v) -> Status {
          if (v.kind == json::Kind::String) {
            std::string decoded = json::DecodeString(v.text).value_or("");
            if (key == "message") line.message = decoded;
            line.texts[std::string(key)] = std::move(decoded);
          }
          if (auto n = json::DecodeInt64(v); v.kind == json::Kind::Number && n)
            line.numbers[std::string(key)] = *n;
          return {};
        });
    if (read) lines.push_back(std::move(line));
  }
  return lines;
}

// korvel-cli as a user runs it, in a folder of its own that is also its home, against the
// service double with debug logging.
RunOptions ProgramRun(const std::string& folder, testing::FakeService& service,
                      const std::string& token) {
  RunOptions run;
  run.workDir = folder;
  run.env = {{"KORVEL_API_BASE_URL", service.BaseURL()},
             {"KORVEL_AUTH_TOKEN", token},
             {"KORVEL_CLI_LOG", "true"},
             {"HOME", folder}};
  return run;
}

PullEvents ReadPullEvents(const std::string& logPath) {
  PullEvents events;
  for (LogLine& line : ReadLog(logPath)) {
    const std::string& message = line.message;
    std::map<std::string, int64_t>& numbers = line.numbers;
    if (message == "Sync pull fetched") {
      events.fetched = numbers;
    } else if (message == "Raw batch imported") {
      events.rawMilliseconds += numbers["milliseconds"];
      events.rawRows += numbers["rows"];
      events.rawPeak = std::max(events.rawPeak, numbers["peak_memory_bytes"]);
      ++events.rawBatches;
    } else if (message == "Published batch") {
      events.publishedRecords += numbers["records"];
      events.publishedShapes += numbers["shapes"];
    } else if (message == "Publishing finished") {
      events.finished = numbers;
    }
  }
  return events;
}

// Prints a figure against its limit and goal; past `failAbove` times the goal (when set) it is
// a fault.
void PrintGoal(const char* what, double measured, double limit, double goal, const char* unit,
               double failAbove, std::vector<std::string>& faults) {
  const double ratio = limit > 0 ? measured / limit : 0;
  std::printf("  %-14s %9.2f %s against %9.2f %s: %5.2fx (goal <= %gx: %s)\n", what, measured, unit,
              limit, unit, ratio, goal, ratio <= goal ? "met" : "missed");
  if (failAbove > 0 && ratio > failAbove * goal) {
    char text[200];
    std::snprintf(text, sizeof text, "%s took %.2fx its limit, past %g times its goal of %gx", what,
                  ratio, failAbove, goal);
    faults.emplace_back(text);
  }
}

// The statements the pull sent, as pg_stat_statements counted them since its reset: how many,
// whether any ran once per row, and those the server spent the most time on.
void PrintStatements(Pg& db, int64_t records) {
  const std::string mine =
      " FROM pg_stat_statements WHERE dbid = (SELECT oid FROM pg_database WHERE datname = "
      "current_database()) "
      "AND query NOT ILIKE '%pg_stat_statements%'";
  const auto total = db.Rows(
      "SELECT coalesce(sum(calls), 0), count(*), coalesce(max(calls), 0), "
      "round((coalesce(sum(total_exec_time), 0) / 1000)::numeric, 2)" +
      mine);
  const int64_t most = std::stoll(total[0][2]);
  std::printf(
      "\nstatements the pull sent: %s calls of %s distinct statements for %lld records, %s s on "
      "the server\n",
      total[0][0].c_str(), total[0][1].c_str(), static_cast<long long>(records),
      total[0][3].c_str());
  // A statement per row would run at least once for every record of some kind.
  std::printf("  grows with rows: %s (the most-called statement ran %lld times)\n",
              most * 100 > records ? "yes" : "no", static_cast<long long>(most));
  std::printf("  where the server's time went:\n");
  const auto top = db.Rows(
      "SELECT round((total_exec_time / 1000)::numeric, 2), calls, rows, "
      "left(regexp_replace(query, '\\s+', ' ', 'g'), 80)" +
      mine + " ORDER BY total_exec_time DESC, query LIMIT 10");
  for (const auto& row : top) {
    std::printf("  %8s s %6s calls %9s rows  %s\n", row[0].c_str(), row[1].c_str(), row[2].c_str(),
                row[3].c_str());
  }
}

// The pull's phases as its log gives them, against the answer's size; a fault when some phase
// logged nothing.
// The program's peak memory as it logs it after each phase. (The kernel's figure for a child,
// ru_maxrss, starts from this benchmark's own size when it was started: fork copies it and exec
// keeps it, and this process holds the whole answer.)
double LoggedPeak(const PullEvents& events) {
  return static_cast<double>(std::max({Field(events.fetched, "peak_memory_bytes"), events.rawPeak,
                                       Field(events.finished, "peak_memory_bytes")}));
}

PullEvents PrintPull(const std::string& logPath, double wall, double answerBytes,
                     std::vector<std::string>& faults) {
  const PullEvents events = ReadPullEvents(logPath);
  const double peak = LoggedPeak(events);
  std::printf(
      "\nkorvel-cli sync pull: %.1f s, peak memory %.1f MB (%.2fx the answer); load average %s\n",
      wall, MB(peak), peak / answerBytes, LoadAverage().c_str());
  std::printf("  %-16s %9s %12s\n", "phase", "time", "peak memory");
  auto phase = [](const char* name, int64_t ms, int64_t peakBytes, const std::string& note) {
    std::printf("  %-16s %8.2fs %9.1f MB  %s\n", name, static_cast<double>(ms) / 1000,
                MB(static_cast<double>(peakBytes)), note.c_str());
  };
  phase("fetch and parse", Field(events.fetched, "milliseconds"),
        Field(events.fetched, "peak_memory_bytes"),
        std::to_string(Field(events.fetched, "bytes")) + " bytes");
  phase("raw import", events.rawMilliseconds, events.rawPeak,
        std::to_string(events.rawRows) + " raw rows");
  phase("publishing", Field(events.finished, "milliseconds"),
        Field(events.finished, "peak_memory_bytes"),
        std::to_string(Field(events.finished, "batches")) + " batches, " +
            std::to_string(events.publishedRecords) + " records, " +
            std::to_string(events.publishedShapes) + " shapes");
  // Figures that do not add up make the run fail, so a run in the test suite keeps this honest.
  if (events.fetched.empty() || events.rawBatches == 0 || events.finished.empty()) {
    faults.push_back("some phases logged no event");
  }
  return events;
}

// Every debug event of a log that carries a time, in order: the phases of one run.
std::vector<std::pair<std::string, int64_t>> TimedEvents(const std::string& logPath) {
  std::vector<std::pair<std::string, int64_t>> events;
  for (const LogLine& line : ReadLog(logPath)) {
    const auto ms = line.numbers.find("milliseconds");
    if (ms == line.numbers.end()) continue;
    std::string step;
    for (const char* key : {"step", "file"}) {
      if (const auto it = line.texts.find(key); it != line.texts.end()) step = it->second;
    }
    events.emplace_back(step.empty() ? line.message : line.message + ": " + step, ms->second);
  }
  return events;
}

// One mirror of the nightly measure: where it lives and how its published rows are counted.
struct NightlyMirror {
  std::string database;  // postgres or gpkg
  std::string label;
  // The configure answers, with the database or file that is this mirror's.
  std::string configureAnswers;
  std::function<std::vector<std::string>()> published;  // assets, components, shapes
  // Called just before and after the nightly pull (the statement counts on PostgreSQL).
  std::function<void()> beforeNightly, afterNightly;
};

struct NightlyFigures {
  double firstPull = 0, nightly = 0, nothingNew = 0;
};

// Pulls a mirror of `records` whole, then its nightly pull and a pull that finds nothing new,
// each timed as the whole `sync pull` command and its logged phases.
NightlyFigures MeasureNightly(const Options& options, int64_t records, const NightlyMirror& mirror,
                              std::vector<std::string>& faults) {
  testing::FakeService service;
  const std::string token = "bench-token";
  const testing::Dataset dataset({.records = records, .seed = options.seed, .faults = {}},
                                 options.nightlyChanges);
  const auto answers =
      testing::ServeDataset(service, dataset, {.token = token, .secondPull = true});
  const testing::TempDir work;
  RunOptions run = ProgramRun(work.path(), service, token);
  run.stdinText = mirror.configureAnswers;
  const RunResult configure = testing::RunProgram(
      KORVEL_CLI_PATH, {"sync", "configure", "--database", mirror.database}, run);
  if (configure.exitCode != 0)
    throw std::runtime_error("sync configure failed: " + LastLine(configure));
  run.stdinText.clear();

  auto pull = [&](const char* what) {
    std::filesystem::remove(work / "korvelcli.log");
    const auto pulling = Clock::now();
    const RunResult r =
        testing::RunProgram(KORVEL_CLI_PATH, {"sync", "pull", "--database", mirror.database}, run);
    const double wall = Seconds(Clock::now() - pulling);
    if (r.exitCode != 0) {
      throw std::runtime_error(std::string(what) + " failed (exit " + std::to_string(r.exitCode) +
                               "): " + LastLine(r));
    }
    return wall;
  };
  auto phases = [&](const char* what, double wall) {
    std::printf("  %-12s %8.2f s  (load average %s)\n", what, wall, LoadAverage().c_str());
    for (const auto& [event, ms] : TimedEvents(work / "korvelcli.log")) {
      std::printf("    %-46s %8.3f s\n", event.c_str(), static_cast<double>(ms) / 1000);
    }
  };

  std::printf("\n%s, %lld records, %lld changes:\n", mirror.label.c_str(),
              static_cast<long long>(records), static_cast<long long>(*options.nightlyChanges));
  NightlyFigures figures;
  figures.firstPull = pull("the first pull");
  std::printf("  %-12s %8.2f s  (load average %s)\n", "first pull", figures.firstPull,
              LoadAverage().c_str());
  if (mirror.beforeNightly) mirror.beforeNightly();
  figures.nightly = pull("the nightly pull");
  phases("nightly pull", figures.nightly);
  if (mirror.afterNightly) mirror.afterNightly();
  const auto& want = answers.secondFacts.publishedAfter;
  const std::vector<std::string> published = mirror.published();
  if (published != std::vector<std::string>{std::to_string(want.assets),
                                            std::to_string(want.components),
                                            std::to_string(want.shapes)}) {
    faults.push_back(mirror.label + ": the nightly pull published other rows than the data set " +
                     "holds after it");
  }
  figures.nothingNew = pull("the pull with nothing new");
  phases("nothing new", figures.nothingNew);
  return figures;
}

// The nightly pull on a mirror of `records` set against the same pull on a small mirror, on
// the same server or disk in the same run.
int RunNightly(const Options& options) {
  std::vector<std::string> faults;
  std::vector<std::unique_ptr<testing::TempDir>> files;
  std::optional<PgSettings> admin;
  auto mirror = [&](int64_t records) {
    NightlyMirror m;
    m.database = options.database;
    if (options.database == "gpkg") {
      files.push_back(std::make_unique<testing::TempDir>());
      const std::string path = *files.back() / "mirror.gpkg";
      m.label = "GeoPackage";
      m.configureAnswers = path + "\n" + std::to_string(kEpsg) + "\n";
      m.published = [path] {
        return std::vector<std::string>{GpkgScalar(path, "SELECT count(*) FROM korvel_assets"),
                                        GpkgScalar(path, "SELECT count(*) FROM korvel_components"),
                                        GpkgScalar(path, "SELECT count(*) FROM korvel_geometry")};
      };
      return m;
    }
    const std::string name = "korvel_nightly_" + std::to_string(records);
    {
      Pg server(Cluster("postgres"));
      server.Exec("DROP DATABASE IF EXISTS " + name);
      server.Exec("CREATE DATABASE " + name);
    }
    const PgSettings s = Cluster(name);
    auto db = std::make_shared<Pg>(s);
    db->Exec("CREATE EXTENSION IF NOT EXISTS postgis");
    const bool counting =
        db->Scalar("SHOW shared_preload_libraries").find("pg_stat_statements") != std::string::npos;
    if (counting) db->Exec("CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
    m.label = "PostgreSQL";
    m.configureAnswers = s.host + "\n" + s.port + "\n" + s.database + "\n" + std::to_string(kEpsg) +
                         "\n" + s.user + "\n" + s.password + "\ndisable\n";
    m.published = [db] {
      return db->Rows(
          "SELECT (SELECT count(*) FROM korvel_assets), (SELECT count(*) FROM "
          "korvel_components), (SELECT count(*) FROM korvel_geometry)")[0];
    };
    if (counting) {
      m.beforeNightly = [db] { db->Exec("SELECT pg_stat_statements_reset()"); };
      m.afterNightly = [db, records] { PrintStatements(*db, records); };
    }
    return m;
  };
  const int64_t small = std::min(kNightlyReferenceRecords, options.records);
  const NightlyFigures reference = MeasureNightly(options, small, mirror(small), faults);
  const NightlyFigures big =
      MeasureNightly(options, options.records, mirror(options.records), faults);
  std::printf("\nnightly pull of %lld changes, %lld records against %lld (load average %s):\n",
              static_cast<long long>(*options.nightlyChanges),
              static_cast<long long>(options.records), static_cast<long long>(small),
              LoadAverage().c_str());
  PrintGoal("nightly pull", big.nightly, reference.nightly, kNightlyGoal, "s ", options.failAbove,
            faults);
  PrintGoal("nothing new", big.nothingNew, reference.nothingNew, kNightlyGoal, "s ",
            options.failAbove, faults);
  for (const std::string& fault : faults) std::fprintf(stderr, "first_pull: %s\n", fault.c_str());
  return faults.empty() ? 0 : 1;
}

int RunPostgres(const Options& options, testing::FakeService& service,
                const testing::DatasetAnswers& answers, const std::string& token);
int RunGpkg(const Options& options, testing::FakeService& service,
            const testing::DatasetAnswers& answers, const std::string& token);

int Run(const Options& options) {
  if (options.nightlyChanges) return RunNightly(options);
  // The data set, served from this process.
  testing::FakeService service;
  const std::string token = "bench-token";
  const testing::Dataset dataset({.records = options.records, .seed = options.seed, .faults = {}});
  const auto generating = Clock::now();
  const auto answers =
      testing::ServeDataset(service, dataset, {.token = token, .secondPull = false});
  const std::string& body = *answers.firstPull;
  const double answerBytes = static_cast<double>(body.size());
  std::printf(
      "first pull: %lld records (seed %llu), answer %.1f MB, generated in %.1f s; load average "
      "%s\n",
      static_cast<long long>(options.records), static_cast<unsigned long long>(options.seed),
      MB(answerBytes), Seconds(Clock::now() - generating), LoadAverage().c_str());
  if (options.database == "gpkg") return RunGpkg(options, service, answers, token);
  return RunPostgres(options, service, answers, token);
}

int RunPostgres(const Options& options, testing::FakeService& service,
                const testing::DatasetAnswers& answers, const std::string& token) {
  const std::string& body = *answers.firstPull;
  const double answerBytes = static_cast<double>(body.size());
  Pg admin(Cluster("postgres"));
  for (const char* name : {"korvel_bench", "korvel_limits"}) {
    admin.Exec(std::string("DROP DATABASE IF EXISTS ") + name);
    admin.Exec(std::string("CREATE DATABASE ") + name);
  }
  Pg bench(Cluster("korvel_bench"));
  bench.Exec("CREATE EXTENSION IF NOT EXISTS postgis");
  const bool counting =
      bench.Scalar("SHOW shared_preload_libraries").find("pg_stat_statements") != std::string::npos;
  if (counting) bench.Exec("CREATE EXTENSION IF NOT EXISTS pg_stat_statements");

  // The answers over the link, and the answer's transfer alone over it.
  double transferSeconds = 0;
  if (options.linkMbit > 0 || options.linkLatencyMs > 0) {
    testing::Delivery link;
    link.bytesPerSecond = static_cast<size_t>(options.linkMbit) * 125000;
    link.latency = std::chrono::milliseconds(options.linkLatencyMs);
    const std::string api = testing::FakeService::kApiPrefix;
    service.SetDelivery("GET", api + testing::kSyncPullApiPath, link);
    service.SetDelivery("GET", api + testing::kConfigListApiPath,
                        {0, std::nullopt, std::nullopt, link.latency});
  }
  {
    service::HttpClientWrapper client(platform::NewCurlHttpClient(), {token, "device-1"},
                                      service.BaseURL());
    const auto fetching = Clock::now();
    size_t received = 0;
    auto fetched = client.RequestLarge(
        pull::SyncPullPath("device-1", 0),
        [&received](std::string_view piece) -> Status {
          received += piece.size();
          return {};
        },
        nullptr);
    transferSeconds = Seconds(Clock::now() - fetching);
    if (!fetched || received != body.size()) {
      throw std::runtime_error("the answer's transfer alone failed: " +
                               (fetched ? fetched->StatusText() : fetched.error().message()));
    }
  }
  std::printf("transfer of the answer alone: %.1f s over %s\n", transferSeconds,
              options.linkMbit > 0 || options.linkLatencyMs > 0
                  ? (std::to_string(options.linkMbit) + " Mbit/s, " +
                     std::to_string(options.linkLatencyMs) + " ms")
                        .c_str()
                  : "loopback");

  // korvel-cli as a user runs it, in a folder of its own.
  const testing::TempDir work;
  RunOptions run;
  run.workDir = work.path();
  run.env = {{"KORVEL_API_BASE_URL", service.BaseURL()},
             {"KORVEL_AUTH_TOKEN", token},
             {"KORVEL_CLI_LOG", "true"}};
  const PgSettings s = Cluster("korvel_bench");
  run.stdinText = s.host + "\n" + s.port + "\n" + s.database + "\n" + std::to_string(kEpsg) + "\n" +
                  s.user + "\n" + s.password + "\ndisable\n";
  const RunResult configure =
      testing::RunProgram(KORVEL_CLI_PATH, {"sync", "configure", "--database", "postgres"}, run);
  if (configure.exitCode != 0)
    throw std::runtime_error("sync configure failed: " + LastLine(configure));
  std::filesystem::remove(work / "korvelcli.log");
  if (counting) bench.Exec("SELECT pg_stat_statements_reset()");

  run.stdinText.clear();
  const auto pulling = Clock::now();
  const RunResult pull =
      testing::RunProgram(KORVEL_CLI_PATH, {"sync", "pull", "--database", "postgres"}, run);
  const double wall = Seconds(Clock::now() - pulling);
  if (pull.exitCode != 0) {
    throw std::runtime_error("korvel-cli sync pull failed (exit " + std::to_string(pull.exitCode) +
                             "): " + LastLine(pull));
  }
  std::vector<std::string> faults;
  const PullEvents events = PrintPull(work / "korvelcli.log", wall, answerBytes, faults);
  const double peak = LoggedPeak(events);

  if (counting) PrintStatements(bench, options.records);

  // What was published, against what the data set holds.
  const auto& want = answers.firstFacts.publishedAfter;
  const auto published = bench.Rows(
      "SELECT (SELECT count(*) FROM korvel_assets), (SELECT count(*) FROM korvel_components), "
      "(SELECT count(*) FROM korvel_geometry)");
  std::printf(
      "\npublished: %s assets, %s components, %s shapes (the data set holds %lld, %lld, %lld)\n",
      published[0][0].c_str(), published[0][1].c_str(), published[0][2].c_str(),
      static_cast<long long>(want.assets), static_cast<long long>(want.components),
      static_cast<long long>(want.shapes));
  if (published[0] != std::vector<std::string>{std::to_string(want.assets),
                                               std::to_string(want.components),
                                               std::to_string(want.shapes)}) {
    faults.push_back("the pull published other rows than the data set holds");
  }

  // The limits, on the same server.
  CreateSchema(Cluster("korvel_limits"));
  Pg limits(Cluster("korvel_limits"));
  const RawLimit raw = MeasureRawLimit(limits, body, kEpsg);
  const std::string rawDifference = CompareRawRows(bench, limits, raw.tables);
  if (!rawDifference.empty())
    faults.push_back("the pull stored other raw rows than the answer holds");
  const PublishLimit publish = MeasurePublishLimit(bench, limits, kEpsg);
  std::printf("\nlimits on the same server (load average %s):\n", LoadAverage().c_str());
  std::printf(
      "  raw rows by bare COPY: %.2f s (batch row %.2f s, %lld rows %.2f s); same rows as the "
      "pull: %s\n",
      raw.batchRowSeconds + raw.copySeconds, raw.batchRowSeconds, static_cast<long long>(raw.rows),
      raw.copySeconds, rawDifference.empty() ? "yes" : ("no, " + rawDifference).c_str());
  std::printf(
      "  published rows set-based: %.2f s (%lld assets, %lld components, %lld shapes with "
      "ST_MakeValid)\n",
      publish.seconds, static_cast<long long>(publish.assets),
      static_cast<long long>(publish.components), static_cast<long long>(publish.shapes));

  const double rawSeconds = static_cast<double>(events.rawMilliseconds) / 1000;
  const double publishSeconds = static_cast<double>(Field(events.finished, "milliseconds")) / 1000;
  std::printf("\ngoals (set for a whole data set of 1,000,000 records):\n");
  // Over a slow link the raw import is to hide under the download: the pull's wall time against
  // the transfer alone and publishing. Over loopback there is nothing to hide it under, so the
  // figure is printed but never a fault.
  const bool overALink = options.linkMbit > 0 || options.linkLatencyMs > 0;
  PrintGoal("wall time", wall, transferSeconds + publishSeconds, 1.15, "s ",
            overALink ? options.failAbove : 0, faults);
  PrintGoal("raw import", rawSeconds, raw.batchRowSeconds + raw.copySeconds, 1.3, "s ",
            options.failAbove, faults);
  PrintGoal("publishing", publishSeconds, publish.seconds, 2.0, "s ", options.failAbove, faults);
  // Memory is bounded by a part and a few words per record, not by the answer.
  PrintGoal("peak memory", MB(peak), kPeakMemoryGoalMB, 1.0, "MB", options.failAbove, faults);
  std::printf("  deadlines: raw import %.0f%% and publishing %.0f%% of %.0f s\n",
              100 * rawSeconds / kDeadlineSeconds, 100 * publishSeconds / kDeadlineSeconds,
              kDeadlineSeconds);
  for (const std::string& fault : faults) std::fprintf(stderr, "first_pull: %s\n", fault.c_str());
  return faults.empty() ? 0 : 1;
}

// The same first pull into a GeoPackage: the file on the same disk as its limits.
int RunGpkg(const Options& options, testing::FakeService& service,
            const testing::DatasetAnswers& answers, const std::string& token) {
  const std::string& body = *answers.firstPull;
  const double answerBytes = static_cast<double>(body.size());
  const testing::TempDir work;
  const std::string mirror = work / "mirror.gpkg";
  RunOptions run = ProgramRun(work.path(), service, token);
  run.stdinText = mirror + "\n" + std::to_string(kEpsg) + "\n";
  const RunResult configure =
      testing::RunProgram(KORVEL_CLI_PATH, {"sync", "configure", "--database", "gpkg"}, run);
  if (configure.exitCode != 0)
    throw std::runtime_error("sync configure failed: " + LastLine(configure));
  std::filesystem::remove(work / "korvelcli.log");

  run.stdinText.clear();
  const auto pulling = Clock::now();
  const RunResult pull =
      testing::RunProgram(KORVEL_CLI_PATH, {"sync", "pull", "--database", "gpkg"}, run);
  const double wall = Seconds(Clock::now() - pulling);
  std::vector<std::string> faults;
  const double peak = LoggedPeak(ReadPullEvents(work / "korvelcli.log"));
  if (pull.exitCode != 0) {
    // What got done is still worth measuring against its limit: the raw import, say, when
    // publishing ran out of its time on a slow machine.
    std::printf("\nkorvel-cli sync pull failed after %.1f s (exit %d): %s\n", wall, pull.exitCode,
                LastLine(pull).c_str());
    faults.push_back("korvel-cli sync pull failed");
    const PullEvents events = ReadPullEvents(work / "korvelcli.log");
    if (events.rawBatches > 0) {
      const std::string rawFile = work / "raw_limit.gpkg";
      CreateGpkgSchema(rawFile, kEpsg);
      const GpkgLoad raw = MeasureGpkgRawLimit(mirror, rawFile);
      std::printf("  raw import %.2f s, peak memory %.1f MB; its limit %.2f s (%lld rows)\n",
                  static_cast<double>(events.rawMilliseconds) / 1000,
                  MB(static_cast<double>(events.rawPeak)), raw.seconds,
                  static_cast<long long>(raw.rows));
      PrintGoal("raw import", static_cast<double>(events.rawMilliseconds) / 1000, raw.seconds, 1.5,
                "s ", options.failAbove, faults);
    }
    for (const std::string& fault : faults) std::fprintf(stderr, "first_pull: %s\n", fault.c_str());
    return 1;
  }
  const PullEvents events = PrintPull(work / "korvelcli.log", wall, answerBytes, faults);
  std::printf("  file: %.1f MB\n", MB(static_cast<double>(std::filesystem::file_size(mirror))));

  const auto& want = answers.firstFacts.publishedAfter;
  const std::vector<std::string> published = {
      GpkgScalar(mirror, "SELECT count(*) FROM korvel_assets"),
      GpkgScalar(mirror, "SELECT count(*) FROM korvel_components"),
      GpkgScalar(mirror, "SELECT count(*) FROM korvel_geometry")};
  std::printf(
      "\npublished: %s assets, %s components, %s shapes (the data set holds %lld, %lld, %lld)\n",
      published[0].c_str(), published[1].c_str(), published[2].c_str(),
      static_cast<long long>(want.assets), static_cast<long long>(want.components),
      static_cast<long long>(want.shapes));
  if (published != std::vector<std::string>{std::to_string(want.assets),
                                            std::to_string(want.components),
                                            std::to_string(want.shapes)}) {
    faults.push_back("the pull published other rows than the data set holds");
  }

  // The limits, on the same disk: each into a new GeoPackage with the sync schema.
  const std::string rawFile = work / "raw_limit.gpkg", publishFile = work / "publish_limit.gpkg";
  CreateGpkgSchema(rawFile, kEpsg);
  CreateGpkgSchema(publishFile, kEpsg);
  const GpkgLoad raw = MeasureGpkgRawLimit(mirror, rawFile);
  if (raw.rows != events.rawRows + 1) faults.push_back("the bare load stored other raw rows");
  const GpkgLoad publish = MeasureGpkgPublishLimit(mirror, publishFile);
  const GpkgLoad ogr = MeasureOgr2OgrLoad(mirror, work.path());
  std::printf("\nlimits on the same disk (load average %s):\n", LoadAverage().c_str());
  std::printf("  raw rows by prepared statements: %.2f s (%lld rows, the batch row included)\n",
              raw.seconds, static_cast<long long>(raw.rows));
  std::printf("  published rows by prepared statements: %.2f s (%lld rows with the R-tree)\n",
              publish.seconds, static_cast<long long>(publish.rows));
  std::printf("  ogr2ogr loading the %lld shapes from GeoJSON into a GeoPackage: %.2f s\n",
              static_cast<long long>(ogr.rows), ogr.seconds);

  const double rawSeconds = static_cast<double>(events.rawMilliseconds) / 1000;
  const double publishSeconds = static_cast<double>(Field(events.finished, "milliseconds")) / 1000;
  std::printf("\ngoals (set for a whole data set of 1,000,000 records):\n");
  PrintGoal("raw import", rawSeconds, raw.seconds, 1.5, "s ", options.failAbove, faults);
  PrintGoal("publishing", publishSeconds, publish.seconds, 2.0, "s ", options.failAbove, faults);
  PrintGoal("whole pull", wall, ogr.seconds + raw.seconds, 1.0, "s ", options.failAbove, faults);
  std::printf("  (whole pull against ogr2ogr's load of the shapes plus the bare raw rows)\n");
  // Memory is bounded by a part and a few words per record, not by the answer.
  PrintGoal("peak memory", MB(peak), kPeakMemoryGoalMB, 1.0, "MB", options.failAbove, faults);
  for (const std::string& fault : faults) std::fprintf(stderr, "first_pull: %s\n", fault.c_str());
  return faults.empty() ? 0 : 1;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 < argc && flag == "--link") {
      const std::string text = argv[++i];
      const size_t slash = text.find('/');
      const std::string mbit = text.substr(0, slash);
      const std::string ms = slash == std::string::npos ? "0" : text.substr(slash + 1);
      const auto a = std::from_chars(mbit.data(), mbit.data() + mbit.size(), options.linkMbit);
      const auto b = std::from_chars(ms.data(), ms.data() + ms.size(), options.linkLatencyMs);
      if (a.ec != std::errc() || a.ptr != mbit.data() + mbit.size() || b.ec != std::errc() ||
          b.ptr != ms.data() + ms.size() || options.linkMbit < 0 || options.linkLatencyMs < 0) {
        throw std::invalid_argument("--link needs MBIT/MS (\"100/20\"), not " + text);
      }
    } else if (i + 1 < argc && flag == "--fail-above") {
      const std::string text = argv[++i];
      char* end = nullptr;
      options.failAbove = std::strtod(text.c_str(), &end);
      if (end != text.c_str() + text.size() || options.failAbove <= 0)
        throw std::invalid_argument("--fail-above needs a factor greater than 0, not " + text);
    } else if (i + 1 < argc && flag == "--database") {
      options.database = argv[++i];
      if (options.database != "postgres" && options.database != "gpkg")
        throw std::invalid_argument("--database is postgres or gpkg");
    } else if (i + 1 < argc && flag == "--nightly") {
      const std::string text = argv[++i];
      int64_t value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size() || value < 1)
        throw std::invalid_argument("--nightly needs a number of changes, not " + text);
      options.nightlyChanges = value;
    } else if (i + 1 < argc && (flag == "--records" || flag == "--seed")) {
      const std::string text = argv[++i];
      int64_t value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size() || value < 0) {
        throw std::invalid_argument(flag + " needs a whole number, not " + text);
      }
      if (flag == "--records") {
        if (value > kMaxRecords) throw std::invalid_argument("--records is at most 5000000");
        options.records = value;
      } else {
        options.seed = static_cast<uint64_t>(value);
      }
    } else {
      throw std::invalid_argument(
          "usage: first_pull [--records N] [--seed S] [--database postgres|gpkg] [--link MBIT/MS] "
          "[--fail-above F] [--nightly CHANGES]");
    }
  }
  if (options.nightlyChanges && (options.linkMbit > 0 || options.linkLatencyMs > 0))
    throw std::invalid_argument("--link is measured on the first pull only");
  if (options.database == "gpkg" && (options.linkMbit > 0 || options.linkLatencyMs > 0))
    throw std::invalid_argument("--link is measured into PostgreSQL only");
  return options;
}

}  // namespace
}  // namespace korvel::bench

int main(int argc, char** argv) {
  try {
    return korvel::bench::Run(korvel::bench::ParseOptions(argc, argv));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "first_pull: %s\n", e.what());
    return 1;
  }
}
