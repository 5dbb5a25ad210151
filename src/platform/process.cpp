#include "platform/process.hpp"

namespace korvel::platform {
namespace {

bool IsEntryOf(const std::string& entry, std::string_view name) {
  const size_t eq = entry.find('=', 1);  // Windows keeps entries such as "=C:=C:\" first
  return eq != std::string::npos && SameVariableName(std::string_view(entry).substr(0, eq), name);
}

}  // namespace

std::optional<std::string> Environment::Get(std::string_view name) const {
  for (const std::string& entry : entries_) {
    if (IsEntryOf(entry, name)) return entry.substr(entry.find('=', 1) + 1);
  }
  return std::nullopt;
}

void Environment::Set(std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (std::string& existing : entries_) {
    if (IsEntryOf(existing, name)) {
      existing = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

std::string ProcessExit::Text() const {
  if (!signal.empty()) return "signal: " + signal;
  return "exit status " + std::to_string(code);
}

}  // namespace korvel::platform
