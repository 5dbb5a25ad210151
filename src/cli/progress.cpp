#include "cli/progress.hpp"

#include <algorithm>
#include <cstdio>

#include "core/log.hpp"
#include "platform/terminal.hpp"

namespace korvel::cli {
namespace {

constexpr int kStandardError = 2;
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

}  // namespace

ProgressLine::ProgressLine() : active_(platform::IsTerminal(kStandardError)) {
  if (active_) Log().SetBeforeConsoleLine([this] { Clear(); });
}

ProgressLine::~ProgressLine() {
  if (!active_) return;
  Clear();
  Log().SetBeforeConsoleLine(nullptr);
}

void ProgressLine::Show(const std::string& text, bool now) {
  if (!active_) return;
  const auto t = std::chrono::steady_clock::now();
  if (!now && shown_ && t - lastDrawn_ < kRedrawEvery) return;
  lastDrawn_ = t;
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!active_ || !shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

std::string FormatBytes(size_t bytes) {
  char out[32];
  if (bytes >= 1000 * 1000) {
    std::snprintf(out, sizeof out, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes >= 1000) {
    std::snprintf(out, sizeof out, "%zu kB", bytes / 1000);
  } else {
    std::snprintf(out, sizeof out, "%zu B", bytes);
  }
  return out;
}

std::string FormatBytesOf(size_t bytes, std::optional<uint64_t> total) {
  if (!total || *total == 0) return FormatBytes(bytes);
  const uint64_t percent = std::min<uint64_t>(100, bytes * uint64_t{100} / *total);
  return FormatBytes(bytes) + " of " + FormatBytes(static_cast<size_t>(*total)) + " (" +
         std::to_string(percent) + "%)";
}

std::string FormatCount(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

}  // namespace korvel::cli
