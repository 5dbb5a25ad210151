#include "sync/backends.hpp"

#include <filesystem>
#include <system_error>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "db/gpkg/backend.hpp"
#include "db/postgres/backend.hpp"
#include "db/sqlserver/backend.hpp"
#include "platform/files.hpp"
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

std::vector<db::Backend> ConfiguredBackends() {
  std::vector<db::Backend> out;
  for (const BackendEntry& entry : kBackends) {
    db::Backend backend = entry.make();
    if (Configured(backend)) out.push_back(std::move(backend));
  }
  return out;
}

Result<db::Backend> ChooseBackend(std::optional<std::string_view> flagValue,
                                  std::string_view purpose, std::string_view flag) {
  if (flagValue) return FindBackend(*flagValue, purpose);
  std::vector<db::Backend> configured = ConfiguredBackends();
  if (configured.empty()) return kBackends[0].make();
  if (configured.size() == 1) return std::move(configured.front());
  std::vector<std::string> labels, choices;
  for (const db::Backend& backend : configured) {
    labels.push_back(backend.label + " (" + backend.settingsFile + ")");
    choices.push_back(std::string(flag) + " " + backend.name);
  }
  return Fail("several database backends are configured: " + Join(labels, ", ") +
              "; say which with " + Join(choices, " or ") +
              ", or remove the settings of one you no longer use with 'korvel-cli sync "
              "unconfigure --database <name>'");
}

Result<RemovedSettings> RemoveSettings(const db::Backend& backend, platform::SecretStore& store) {
  auto path = platform::SettingsFilePath(backend.settingsFile);
  if (!path) return std::unexpected(path.error());
  RemovedSettings removed;
  if (!backend.secretAccount.empty()) {
    auto secret = store.Remove(backend.secretAccount);
    if (!secret) {
      return Wrapf("could not remove the stored " + backend.label +
                       " password, so its settings stay as they are: ",
                   secret.error());
    }
    removed.password = *secret;
  }
  auto file = platform::RemoveFile(*path);
  if (!file) return Wrapf("could not remove " + *path + ": ", file.error());
  removed.file = *file;
  return removed;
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
