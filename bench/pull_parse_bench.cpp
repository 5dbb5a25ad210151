// Measures how fast a first pull's answer is parsed into a pull stash, and how much memory that
// takes beside the body itself.
//
//   build/bench/pull_parse_bench [records]      (default 1000000)
//
// It generates a first pull of the given number of records with the service double's data set
// generator (assets and components with custom data and component details, shapes of every
// kind with WKT), then parses it: the answer checked and
// split into change blocks, and every block decoded into its live records, which stay views
// into the one body buffer. It prints the body size, the best of three parse times as MB/s,
// and the process's peak resident memory as a multiple of the body size.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_service/dataset.hpp"
#include "pull/pull.hpp"

namespace {

long PeakRSSBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
}

}  // namespace

int main(int argc, char** argv) {
  const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  const auto generateStart = std::chrono::steady_clock::now();
  const std::string body =
      korvel::testing::Dataset({.records = records, .seed = 1, .faults = {}}).FirstPull();
  const double generated =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - generateStart).count();
  const double mb = static_cast<double>(body.size()) / 1e6;
  std::printf("pull answer: %ld records, %.1f MB, generated in %.2f s\n", records, mb, generated);

  double best = 1e9;
  size_t live = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto response = korvel::pull::parseSyncPullResponse(body, 0);
    if (!response) {
      std::fprintf(stderr, "parse failed: %s\n", response.error().message().c_str());
      return 1;
    }
    live = 0;
    for (const auto& [type, block] : response->Changes) {
      if (block == "null") continue;
      auto decoded = korvel::pull::decodeSyncChangeBlock(block);
      if (!decoded) {
        std::fprintf(stderr, "%s: %s\n", type.c_str(), decoded.error().message().c_str());
        return 1;
      }
      live += decoded->live.size();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
  }
  const double peak = static_cast<double>(PeakRSSBytes());
  std::printf("live records decoded: %zu\n", live);
  std::printf("parse: %.3f s best of 3, %.0f MB/s\n", best, mb / best);
  std::printf("peak resident memory: %.0f MB, %.2f x the body\n", peak / 1e6,
              peak / static_cast<double>(body.size()));
  return 0;
}
