// Measures how fast a first pull's answer is parsed into a pull stash, and how much memory that
// takes beside the body itself.
//
//   build/bench/pull_parse_bench [records]      (default 1000000)
//
// It generates a pull answer of the given number of records (assets and components with
// custom data and condition details, shapes with WKT), then parses it: the answer checked and
// split into change blocks, and every block decoded into its live records, which stay views
// into the one body buffer. It prints the body size, the best of three parse times as MB/s,
// and the process's peak resident memory as a multiple of the body size.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sync/pull.hpp"

namespace {

long PeakRSSBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
}

void AppendOriginal(std::string& out, long i, bool component) {
  const std::string id = (component ? "c-" : "a-") + std::to_string(i);
  out += R"({"id":")" + id + R"(","created_at":1700000000000,"updated_at":1700000)" +
         std::to_string(i % 100000) + R"(,"created_by":"user-17","ca_mod_user":"user-42",)";
  out += component ? R"("parent_id":"a-)" + std::to_string(i / 2) + R"(","kind":"component",)"
                   : R"("parent_id":null,"kind":"asset",)";
  out += R"("shape_id":"s-)" + std::to_string(i) + R"(","state":"active","config_id":"cfg-)" +
         std::to_string(i % 40) + R"(","description":"Pipe segment \"North\" )" +
         std::to_string(i) + R"(",)";
  out += R"("data":{"attr":{"f1":")" + std::to_string(i % 7) +
         R"(","f2":12.5,"f3":"Cast iron & steel","f4":null},"status_code":"ACT",)"
         R"("condition":{"condition":"Good","condition_raw":3,"function_id":12,)"
         R"("factors":{"age":2,"wear":1},"ca_date_start":"2024-01-02T03:04:05Z"}}})";
}

void AppendShape(std::string& out, long i) {
  out += R"({"id":"s-)" + std::to_string(i) +
         R"(","created_at":1700000000000,"updated_at":1700000000001,"created_by":"user-17",)"
         R"("state":"active","asset_id":"a-)" +
         std::to_string(i) + R"(","classification":"cfg-)" + std::to_string(i % 40) +
         R"(","shape_wkt":"LINESTRING ()";
  for (int p = 0; p < 8; ++p) {
    if (p > 0) out += ", ";
    out += "144." + std::to_string(900000 + (i * 7 + p) % 99999) + " -37." +
           std::to_string(800000 + (i * 3 + p) % 99999);
  }
  out += R"lit()"})lit";
}

std::string GeneratePull(long records) {
  std::string body;
  // Reserving more than needed costs no memory until written, and avoids a growth copy.
  body.reserve(static_cast<size_t>(records) * 700 + 4096);
  const long originals = records * 6 / 10;
  const long shapes = records - originals;
  body += R"({"changes":{"originals":{"created":[)";
  for (long i = 0; i < originals; ++i) {
    if (i > 0) body += ',';
    AppendOriginal(body, i, i % 3 == 2);
  }
  body += R"(],"updated":[],"deleted":["a-1","a-2"]},"shapes":{"created":[)";
  for (long i = 0; i < shapes; ++i) {
    if (i > 0) body += ',';
    AppendShape(body, i);
  }
  body += R"(],"updated":null,"deleted":[]},"notes":null},"timestamp":1700000000999})";
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::string body = GeneratePull(records);
  const double mb = static_cast<double>(body.size()) / 1e6;
  std::printf("pull answer: %ld records, %.1f MB\n", records, mb);

  double best = 1e9;
  size_t live = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto response = korvel::sync::parseSyncPullResponse(body, 0);
    if (!response) {
      std::fprintf(stderr, "parse failed: %s\n", response.error().message().c_str());
      return 1;
    }
    live = 0;
    for (const auto& [type, block] : response->Changes) {
      if (block == "null") continue;
      auto decoded = korvel::sync::decodeSyncChangeBlock(block);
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
