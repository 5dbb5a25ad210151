#include "platform/spool_file.hpp"

namespace korvel::platform {
namespace {

// Appends are gathered into writes of this size: a download hands over pieces of kilobytes.
constexpr size_t kSpoolWriteBytes = size_t{4} << 20;

}  // namespace

Status SpoolFile::Append(std::string_view bytes) {
  if (pending_.size() + bytes.size() >= kSpoolWriteBytes) {
    if (auto st = Flush(); !st) return st;
  }
  if (bytes.size() >= kSpoolWriteBytes) {
    if (auto st = Write(bytes); !st) return st;
  } else {
    pending_.append(bytes);
  }
  size_ += bytes.size();
  return {};
}

Status SpoolFile::Flush() {
  if (pending_.empty()) return {};
  if (auto st = Write(pending_); !st) return st;
  pending_.clear();
  return {};
}

}  // namespace korvel::platform
