#include "support/test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/json_write.hpp"
#include "core/utf8.hpp"

namespace korvel::testing {

TempDir::TempDir() {
  namespace fs = std::filesystem;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "korvel-test-%08x", static_cast<unsigned>(random()));
    const fs::path dir = fs::temp_directory_path() / name;
    std::error_code ec;
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
      path_ = PathToUtf8(dir);
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Make read-only folders left by a test removable again.
  for (auto it = fs::recursive_directory_iterator(PathFromUtf8(path_), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  fs::remove_all(PathFromUtf8(path_), ec);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  SetEnvVar(name_, value);
}

EnvGuard::~EnvGuard() {
  SetEnvVar(name_, saved_);
}

CaptureStdout::CaptureStdout()
    : buffer_(std::make_unique<std::ostringstream>()), old_(std::cout.rdbuf(buffer_->rdbuf())) {}
CaptureStdout::~CaptureStdout() {
  std::cout.rdbuf(old_);
}
std::string CaptureStdout::str() const {
  return buffer_->str();
}

std::string JSONEscaped(std::string_view text) {
  std::string quoted;
  AppendJSONString(quoted, text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(PathFromUtf8(path).parent_path());
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out << data;
}

bool FileExists(const std::string& path) {
  return std::filesystem::exists(PathFromUtf8(path));
}

std::string EverythingWritten(const RunResult& r, const std::vector<std::string>& folders) {
  std::string all = r.out + r.err;
  for (const auto& dir : folders) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(PathFromUtf8(dir))) {
      if (entry.is_regular_file()) all += ReadFile(PathToUtf8(entry.path()));
    }
  }
  return all;
}

}  // namespace korvel::testing
