// korvel-fake-service: the service double as a program, for the demo, the benchmarks and for
// trying the CLI by hand. It accepts one token, registers devices and offers a newer release;
// given --records it also serves a generated data set to `sync pull`.
//
//   korvel-fake-service --token TOKEN [--port-file FILE]
//                       [--records N [--seed S] [--second-pull] [--bytes-per-second B]
//                       [--facts-file FILE]]
//
// It prints its API root ("http://127.0.0.1:<port>/api") on standard output (and into the port
// file when given), then serves until it is stopped. With a data set, the first pull holds N
// records; with --second-pull, a pull from the first pull's checkpoint gets updates and
// deletions; --bytes-per-second sends the pull answers slowly. The facts file says what
// publishing each pull must leave and report, one line per pull:
//   <pull> <assets> <components> <shapes> <repaired shapes> <unknown option values> <colliding
//   forms>
// with <pull> "first" or "second"; the counts are those after that pull.

#include <unistd.h>

#include <charconv>
#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) {
  stopRequested = 1;
}

constexpr const char* kUsage =
    "usage: korvel-fake-service --token TOKEN [--port-file FILE]\n"
    "                           [--records N [--seed S] [--second-pull] [--bytes-per-second B]\n"
    "                            [--facts-file FILE]]\n";

std::optional<int64_t> ParseCount(const std::string& text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::string token;
  std::string portFile;
  std::string factsFile;
  std::optional<int64_t> records;
  int64_t seed = 1;
  int64_t bytesPerSecond = 0;
  bool secondPull = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--second-pull") {
      secondPull = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::cerr << kUsage;
      return 2;
    }
    const std::string value = argv[++i];
    if (flag == "--token") {
      token = value;
    } else if (flag == "--port-file") {
      portFile = value;
    } else if (flag == "--facts-file") {
      factsFile = value;
    } else if (flag == "--records" || flag == "--seed" || flag == "--bytes-per-second") {
      const std::optional<int64_t> number = ParseCount(value);
      if (!number) {
        std::cerr << flag << " needs a whole number, not " << value << "\n";
        return 2;
      }
      if (flag == "--records") {
        records = number;
      } else if (flag == "--seed") {
        seed = *number;
      } else {
        bytesPerSecond = *number;
      }
    } else {
      std::cerr << "unknown flag " << flag << "\n" << kUsage;
      return 2;
    }
  }
  if (token.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  korvel::testing::FakeService service;
  service.AcceptToken(token);
  service.ScriptApi("POST", "/v1/offline/devices/register", {{200, "{}"}});
  service.Script(
      "GET", "/api/korvel-cli/updates",
      {{200, R"({"version":"1.0.9","update_available":true,"os":"linux","architecture":"amd64",)"
             R"("download_url":"downloads/korvel-cli-1.0.9-linux-amd64.tar.gz",)"
             R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})"}});
  if (records) {
    const korvel::testing::Dataset dataset(
        {.records = *records, .seed = static_cast<uint64_t>(seed), .faults = {}});
    const auto answers =
        korvel::testing::ServeDataset(service, dataset, {.token = token, .secondPull = secondPull});
    if (bytesPerSecond > 0) {
      service.SetDelivery(
          "GET",
          std::string(korvel::testing::FakeService::kApiPrefix) + korvel::testing::kSyncPullApiPath,
          korvel::testing::Delivery::Paced(static_cast<size_t>(bytesPerSecond)));
    }
    std::cerr << "Serving a generated data set (seed " << seed << "): first pull "
              << answers.firstFacts.liveRecords << " records, " << answers.firstPull->size()
              << " bytes";
    if (answers.secondPull) {
      std::cerr << "; second pull " << answers.secondFacts.liveRecords << " records and "
                << answers.secondFacts.deletedRecords << " deletions, "
                << answers.secondPull->size() << " bytes";
    }
    std::cerr << "\n";
    if (!factsFile.empty()) {
      std::ofstream facts(factsFile);
      auto line = [&](const char* pull, const korvel::testing::DatasetPullFacts& f) {
        const auto& p = f.publishedAfter;
        facts << pull << ' ' << p.assets << ' ' << p.components << ' ' << p.shapes << ' '
              << f.repairedShapes << ' ' << f.unknownOptionValues << ' '
              << korvel::testing::Dataset::CollidingForms() << "\n";
      };
      line("first", answers.firstFacts);
      if (answers.secondPull) line("second", answers.secondFacts);
    }
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::cout << service.BaseURL() << std::endl;
  if (!portFile.empty()) std::ofstream(portFile) << service.BaseURL() << "\n";
  while (stopRequested == 0) pause();
  return 0;
}
