#pragma once
// A private temporary file that an environment variable names while it lives: how settings
// reach a library that reads them only from a file (FreeTDS's FREETDSCONF).

#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace korvel::platform {

class EnvironmentFile {
 public:
  // Writes `text` to a new file only this user can read, and points `variable` at it.
  static Result<std::unique_ptr<EnvironmentFile>> Create(const std::string& variable,
                                                         const std::string& text);
  // Gives `variable` its earlier value (or none) back and removes the file.
  ~EnvironmentFile();
  EnvironmentFile(const EnvironmentFile&) = delete;
  EnvironmentFile& operator=(const EnvironmentFile&) = delete;

 private:
  EnvironmentFile(std::string variable, std::string path, std::optional<std::string> saved)
      : variable_(std::move(variable)), path_(std::move(path)), saved_(std::move(saved)) {}
  std::string variable_;
  std::string path_;
  std::optional<std::string> saved_;
};

}  // namespace korvel::platform
