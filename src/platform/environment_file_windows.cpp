#include <stdlib.h>

#include <cwchar>
#include <filesystem>
#include <random>

#include "core/utf8.hpp"
#include "platform/environment_file.hpp"
#include "platform/files.hpp"

namespace korvel::platform {
namespace {

std::wstring WideText(const std::string& text) {
  const std::u16string wide = ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace

// The user's temporary folder; the file itself gets the owner-only rules of a 0600 file.
Result<std::unique_ptr<EnvironmentFile>> EnvironmentFile::Create(const std::string& variable,
                                                                 const std::string& text) {
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail("could not find the temporary folder: " + ec.message());
  std::random_device random;
  const std::string path = PathToUtf8(folder / ("korvel-" + std::to_string(random()) + ".conf"));
  if (auto st = WriteFileAtomic(path, text, 0600); !st) return std::unexpected(st.error());
  std::optional<std::string> saved;
  if (const wchar_t* old = ::_wgetenv(WideText(variable).c_str())) {
    saved = FromUtf16(std::u16string(old, old + std::wcslen(old)));
  }
  // The C runtime keeps its narrow environment in step, so a library reading getenv sees it too.
  ::_wputenv_s(WideText(variable).c_str(), WideText(path).c_str());
  return std::unique_ptr<EnvironmentFile>(new EnvironmentFile(variable, path, std::move(saved)));
}

EnvironmentFile::~EnvironmentFile() {
  ::_wputenv_s(WideText(variable_).c_str(), saved_ ? WideText(*saved_).c_str() : L"");
  std::error_code ec;
  std::filesystem::remove(PathFromUtf8(path_), ec);
}

}  // namespace korvel::platform
