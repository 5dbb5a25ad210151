// What a first `sync pull` says to SQL Server: the built program pulls a generated data set
// from the service double into the TDS stand-in, through the real FreeTDS driver, and this
// prints what arrived: the requests and round trips, the bytes each way, and for every table
// the rows go to in bulk, its multi-row INSERTs and how many distinct declaration lists they
// carried (the server compiles a plan per distinct statement text and declaration list), beside
// what declaring each value by itself would have sent.
//
//   build/bench/sqlserver_pull_bench [records] [seed] [MB/s]   (default 10000, 1, no limit)
//
// With a rate, the program reaches the stand-in through a proxy that passes that many
// megabytes a second each way (a server behind a slow uplink), and the raw import's time is
// set against the transfer of the bytes it sent at that rate.
//
// The stand-in plays the mirror (sqlserver_mirror.*): it runs no T-SQL, so these are the
// figures of the wire, not of a server's work. It fails when the pull fails or a chunk breaks
// SQL Server's limits (2,100 parameters, 1,000 rows).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"
#include "support/sqlserver_mirror.hpp"
#include "support/sqlserver_statements.hpp"
#include "support/tcp_proxy.hpp"
#include "support/tds_listener.hpp"
#include "support/test_support.hpp"

namespace {

// The raw import's time from the debug log ("Raw batch imported"), in seconds.
double RawImportSeconds(const std::string& log) {
  static const std::string kMessage = "\"message\":\"Raw batch imported\"";
  const size_t line = log.find(kMessage);
  if (line == std::string::npos) return 0;
  const size_t start = log.rfind('\n', line) + 1;
  const size_t field = log.find("\"milliseconds\":", start);
  if (field == std::string::npos || field > log.find('\n', line)) return 0;
  return std::atof(log.c_str() + field + 15) / 1000;
}

// Whether a statement belongs to the raw import: the batch row, the answer's parts, the
// classifications and the raw rows.
bool RawImportStatement(const std::string& name) {
  return name.starts_with("insert dbo._korvel_") || name == "insert dbo.korvel_classifications";
}

}  // namespace

using namespace korvel::testing;

int main(int argc, char** argv) {
  const long records = argc > 1 ? std::atol(argv[1]) : 10000;
  const auto seed = static_cast<uint64_t>(argc > 2 ? std::atol(argv[2]) : 1);
  const double megabytesPerSecond = argc > 3 ? std::atof(argv[3]) : 0;
  TempDir certDir, home, work;
  const TestCertificate cert = MakeTestCertificate(certDir.path());
  TdsListener server(cert.certFile, cert.keyFile);
  StandInMirror mirror(server);
  TcpProxy link(server.Port());
  link.SetRate(static_cast<size_t>(megabytesPerSecond * 1e6));
  FakeService service;
  const Dataset dataset({.records = records, .seed = seed, .faults = {}});
  const DatasetAnswers answers = ServeDataset(service, dataset, {.token = "", .secondPull = false});

  std::filesystem::create_directories(home.path() + "/.korvel-cli");
  WriteFile(home.path() + "/.korvel-cli/sql_server.json",
            R"({"server":"127.0.0.1","port":)" + std::to_string(link.Port()) +
                R"(,"database":"mirror","geometry_epsg":7844,"username":"korvel",)"
                R"("password":"bench","encrypt":true,"trust_server_certificate":true,)"
                R"("authentication":"sql","DefaultTimeout":60000000000})");
  RunOptions options;
  options.workDir = work.path();
  options.env = {{"HOME", home.path()},
                 {"KORVEL_API_BASE_URL", service.BaseURL()},
                 {"KORVEL_AUTH_TOKEN", "bench-token"},
                 {"KORVEL_DEVICE_ID", "bench"},
                 {"KORVEL_CLI_LOG", "true"},
                 {"TZ", "UTC"}};
  const auto start = std::chrono::steady_clock::now();
  const RunResult run =
      RunProgram(KORVEL_CLI_PATH, {"sync", "pull", "--database", "sqlserver"}, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (run.exitCode != 0) {
    std::fprintf(stderr, "sync pull failed (%d):\n%s%s\n", run.exitCode, run.out.c_str(),
                 run.err.c_str());
    return 1;
  }

  std::map<std::string, size_t> kinds;
  for (const tds::Request& r : server.Requests()) {
    static const char* const kKinds[] = {"batches", "rpc calls", "attentions",
                                         "begins",  "commits",   "rollbacks"};
    ++kinds[kKinds[static_cast<int>(r.kind)]];
  }
  const auto statements = server.Statements();
  std::printf("first pull of %ld records (%zu live, %zu deleted), answer %.1f MB\n", records,
              static_cast<size_t>(answers.firstFacts.liveRecords),
              static_cast<size_t>(answers.firstFacts.deletedRecords),
              static_cast<double>(answers.firstPull->size()) / 1e6);
  std::printf("sync pull: %.1f s, peak memory %.1f MB\n", seconds,
              static_cast<double>(run.peakMemoryBytes) / 1e6);
  std::printf("requests: %zu (", server.Requests().size());
  for (const auto& [kind, count] : kinds) std::printf(" %s %zu", kind.c_str(), count);
  std::printf(" ) on %zu connections\n", server.Logins().size());
  std::printf("bytes sent to the server: %.1f MB; answered: %.1f MB\n",
              static_cast<double>(server.BytesReceived()) / 1e6,
              static_cast<double>(server.BytesSent()) / 1e6);
  if (megabytesPerSecond > 0) {
    size_t rawBytes = 0;
    for (const tds::Request& r : statements) {
      if (RawImportStatement(StatementName(r))) rawBytes += r.bytes;
    }
    const double transfer = static_cast<double>(rawBytes) / (megabytesPerSecond * 1e6);
    const double raw = RawImportSeconds(ReadFile(work.path() + "/korvelcli.log"));
    std::printf(
        "raw import over %.1f MB/s: %.1f s against %.1f s of transfer of the %.1f MB it "
        "sent (%.2fx)\n",
        megabytesPerSecond, raw, transfer, static_cast<double>(rawBytes) / 1e6,
        transfer > 0 ? raw / transfer : 0);
  }

  const BulkReport report = ReportBulk(statements);
  std::printf("\n%-36s %6s %7s %5s %6s %7s %10s %10s %7s\n", "bulk table", "rows", "INSERTs",
              "rows/", "params", "wrapped", "decl.lists", "per value", "MB");
  bool withinLimits = true;
  for (const auto& [table, t] : report.tables) {
    std::printf("%-36s %6zu %7zu %5zu %6zu %7zu %4zu + %-3zu %4zu + %-3zu %7.2f\n", table.c_str(),
                t.rows, t.chunks, t.mostRows, t.mostParameters, t.wrapped, t.declarationLists,
                t.driverDeclarationLists, t.perValueLists, t.perValueDriverLists,
                static_cast<double>(t.bytes) / 1e6);
    withinLimits = withinLimits && t.mostParameters <= 2100 && t.mostRows <= 1000;
  }
  std::printf(
      "rows/, params: the most in one INSERT (params with the statement and its declarations);\n"
      "wrapped: INSERTs with a value past 4,000 characters, which the driver sends inside an\n"
      "  sp_executesql of its own (the others go as the RPC of sp_executesql itself);\n"
      "decl.lists: distinct declaration lists sent, ours + the driver's wrapping calls';\n"
      "per value: the same had each value been declared by itself (NULL as nvarchar(4000)) and\n"
      "  each text bound with its own length, as before.\n");
  if (!withinLimits) {
    std::fprintf(stderr, "a multi-row INSERT broke SQL Server's limits\n");
    return 1;
  }
  return 0;
}
