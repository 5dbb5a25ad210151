#include "sync/backends.hpp"

#include <filesystem>
#include <system_error>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "db/gpkg/backend.hpp"
#include "db/postgres/backend.hpp"
#include "db/sqlserver/backend.hpp"
#include "platform/settings_folder.hpp"

namespace korvel::sync {
namespace {

struct BackendEntry {
  std::string_view name;
  db::Backend (*make)();
};

// The first is the default when no single backend is configured.
constexpr BackendEntry kBackends[] = {
    {"sqlserver", &db::SqlServerBackend},
    {"postgres", &db::PostgresBackend},
    {"gpkg", &db::GpkgBackend},
};

bool Configured(const db::Backend& backend) {
  if (backend.settingsFile.empty()) return false;
  auto path = platform::SettingsFilePath(backend.settingsFile);
  std::error_code ec;
  return path && std::filesystem::is_regular_file(PathFromUtf8(*path), ec);
}

}  // namespace

Result<db::Backend> FindBackend(std::string_view flagValue, std::string_view purpose) {
  const std::string name = ToLowerASCII(TrimSpace(flagValue));
  for (const BackendEntry& entry : kBackends) {
    if (entry.name != name) continue;
    return entry.make();
  }
  return Fail("no " + std::string(purpose) + " for database backend " + Quote(flagValue));
}

Result<db::Backend> ChooseBackend(std::optional<std::string_view> flagValue,
                                  std::string_view purpose) {
  if (flagValue) return FindBackend(*flagValue, purpose);
  std::optional<db::Backend> only;
  int configured = 0;
  for (const BackendEntry& entry : kBackends) {
    db::Backend backend = entry.make();
    if (!Configured(backend)) continue;
    ++configured;
    only = std::move(backend);
  }
  if (configured == 1) return std::move(*only);
  return kBackends[0].make();
}

std::vector<BackendName> BuiltBackends() {
  std::vector<BackendName> out;
  for (const BackendEntry& entry : kBackends) {
    const db::Backend backend = entry.make();
    out.push_back({backend.name, backend.label});
  }
  return out;
}

}  // namespace korvel::sync
