// Measures how fast a first pull's answer is read as it arrives (checked, split into records,
// kept in a temporary file), and how much memory that takes beside the generated body itself.
//
//   build/bench/pull_parse_bench [records]      (default 1000000)
//
// It generates a first pull of the given number of records with the service double's data set
// generator (assets and components with custom data and component details, shapes of every
// kind with WKT), then reads it as a pull does, in pieces of 16 KiB: the answer checked, every
// record found and the records made one per identifier, the body kept in a temporary file. It
// prints the body size, the best of three read times as MB/s, and the process's peak resident
// memory as a multiple of the body size (the generated body, which a pull never holds,
// included).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_service/dataset.hpp"
#include "pull/pulled_answer.hpp"

namespace {

constexpr size_t kPiece = 16384;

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
    // Kept in a file past 64 MiB, as a pull with the default part size keeps a larger answer.
    korvel::pull::PulledAnswer answer(0, size_t{64} << 20);
    for (size_t at = 0; at < body.size(); at += kPiece) {
      if (auto st = answer.Receive(std::string_view(body).substr(at, kPiece)); !st) {
        std::fprintf(stderr, "read failed: %s\n", st.error().message().c_str());
        return 1;
      }
    }
    if (auto st = answer.Finish(); !st) {
      std::fprintf(stderr, "read failed: %s\n", st.error().message().c_str());
      return 1;
    }
    live = 0;
    for (const char* type : {"originals", "shapes"}) {
      if (const auto* found = answer.Type(type)) live += found->live.size();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
  }
  const double peak = static_cast<double>(PeakRSSBytes());
  std::printf("live records found (assets, components, shapes): %zu\n", live);
  std::printf("read: %.3f s best of 3, %.0f MB/s\n", best, mb / best);
  std::printf("peak resident memory: %.0f MB, %.2f x the body\n", peak / 1e6,
              peak / static_cast<double>(body.size()));
  return 0;
}
