#include "cache/command_output.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace korvel::cache {
namespace {

constexpr std::string_view kMask = "********";

// A whole line is at most this long for the error it may be; the rest is left out.
constexpr size_t kMaxLine = 4096;

constexpr std::string_view kDiskFull[] = {"database or disk is full", "No space left on device",
                                          "Disk quota exceeded", "There is not enough space"};

}  // namespace

CommandOutput::CommandOutput(std::ostream& console, std::vector<std::string> secrets)
    : console_(console), secrets_(std::move(secrets)) {
  std::erase(secrets_, std::string());
  // The longest first, so a secret that contains another is masked whole.
  std::sort(secrets_.begin(), secrets_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void CommandOutput::Write(std::string_view chunk) {
  if (secrets_.empty()) {
    Route(chunk);
    return;
  }
  std::string text = std::move(held_);
  held_.clear();
  text.append(chunk);
  for (const std::string& secret : secrets_) {
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMask.size())) {
      text.replace(at, secret.size(), kMask);
    }
  }
  const size_t hold = PossibleSecretStart(text);
  held_ = text.substr(text.size() - hold);
  text.resize(text.size() - hold);
  if (!text.empty()) Route(text);
}

void CommandOutput::Flush() {
  if (!held_.empty()) {
    const std::string rest = std::move(held_);
    held_.clear();
    Route(rest);
  }
  if (!line_.empty()) Note("\n");
}

size_t CommandOutput::PossibleSecretStart(std::string_view text) const {
  size_t longest = 0;
  for (const std::string& secret : secrets_) {
    for (size_t n = std::min(text.size(), secret.size() - 1); n > longest; --n) {
      if (text.ends_with(std::string_view(secret).substr(0, n))) {
        longest = n;
        break;
      }
    }
  }
  return longest;
}

void CommandOutput::Note(std::string_view chunk) {
  while (!chunk.empty()) {
    const size_t end = chunk.find_first_of("\r\n");
    const std::string_view part = chunk.substr(0, end);
    line_.append(part.substr(0, kMaxLine - std::min(kMaxLine, line_.size())));
    if (end == std::string_view::npos) return;
    chunk.remove_prefix(end + 1);
    for (std::string_view full : kDiskFull) {
      if (line_.find(full) != std::string::npos) diskFull_ = true;
    }
    // GDAL's own "ERROR 1: ..."; the progress dots may come before it on the same line.
    const size_t error = line_.find("ERROR ");
    if (firstError_.empty() && error != std::string::npos) firstError_ = line_.substr(error);
    if (firstError_.empty() && line_.starts_with("Error")) firstError_ = line_;
    line_.clear();
  }
}

void CommandOutput::Route(std::string_view chunk) {
  Note(chunk);
  if (chunk.starts_with("Warning")) {
    Log().Warn(std::string(chunk));
  } else if (chunk.starts_with("Error")) {
    Log().Err(std::string(chunk));
  } else {
    console_ << chunk;
    console_.flush();
  }
}

}  // namespace korvel::cache
