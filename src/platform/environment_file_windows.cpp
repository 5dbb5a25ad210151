#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/environment_file.hpp"

namespace korvel::platform {

// The user's own temporary folder is private to them on Windows.
Result<std::unique_ptr<EnvironmentFile>> EnvironmentFile::Create(const std::string& variable,
                                                                 const std::string& text) {
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail("could not find the temporary folder: " + ec.message());
  std::random_device random;
  const std::string path = (folder / ("korvel-" + std::to_string(random()) + ".conf")).string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return Fail("could not write " + path);
  }
  std::optional<std::string> saved;
  if (const char* old = std::getenv(variable.c_str())) saved = old;
  ::_putenv_s(variable.c_str(), path.c_str());
  return std::unique_ptr<EnvironmentFile>(new EnvironmentFile(variable, path, std::move(saved)));
}

EnvironmentFile::~EnvironmentFile() {
  ::_putenv_s(variable_.c_str(), saved_ ? saved_->c_str() : "");
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace korvel::platform
