#include "platform/files.hpp"

#include "core/strings.hpp"

namespace korvel::platform {

Error SystemError(std::string_view op, std::string_view path, int err) {
  return Error(std::string(op) + " " + std::string(path) + ": " + SystemErrorText(err));
}

Error NotRegularFileError(std::string_view path) {
  return Error("read " + std::string(path) + ": not a regular file");
}

Error FileTooLargeError(std::string_view path, uint64_t size, uint64_t maxBytes) {
  return Error("read " + std::string(path) + ": file too large (" + std::to_string(size) +
               " bytes; at most " + std::to_string(maxBytes) + " are read)");
}

bool HoldsNul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path, int* errorNumber) {
  return ReadRegularFile(path, std::string().max_size(), errorNumber);
}

Result<std::optional<std::string>> ReadSettingsFile(const std::string& path, int* errorNumber) {
  return ReadRegularFile(path, kMaxSettingsFileBytes, errorNumber);
}

}  // namespace korvel::platform
