#pragma once
// The database backends of this build, found by the name given to --database. Which backends a
// build has is the build's choice: the Windows program has no PostgreSQL.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/backend.hpp"
#include "platform/secret_store.hpp"

namespace korvel::sync {

// The backend named by the --database value ("sqlserver", "postgres", "gpkg"; blanks and letter
// case do not matter). An unknown name fails with "no <purpose> for database backend "name"", a
// backend this build lacks with what it lacks.
Result<db::Backend> FindBackend(std::string_view flagValue,
                                std::string_view purpose = "sync handler");

// The backend a command works on: the one --database names when it was given (`flagValue`);
// otherwise the only backend of this build that is configured (its settings file exists), and
// sqlserver when none is. With several configured and none named, it fails naming them and
// asking for `flag` ("--database", or "-database" for cache): a guess would send a nightly run
// to a database its user never meant.
Result<db::Backend> ChooseBackend(std::optional<std::string_view> flagValue,
                                  std::string_view purpose = "sync handler",
                                  std::string_view flag = "--database");

// The backends of this build whose settings file exists, in the table's order.
std::vector<db::Backend> ConfiguredBackends();

struct RemovedSettings {
  bool file = false;      // the settings file was there
  bool password = false;  // the secret store held a password
};
// `sync unconfigure`: removes the backend's settings file and its password from the secret
// store (the password first: a store that cannot be reached fails and leaves both as they
// were). The mirror itself is not touched. Says what there was to remove.
Result<RemovedSettings> RemoveSettings(const db::Backend& backend,
                                       platform::SecretStore& store = platform::UserSecretStore());

struct BackendName {
  std::string name;   // "postgres"
  std::string label;  // "PostgreSQL"
};
// Every backend this build has, in the table's order.
std::vector<BackendName> BuiltBackends();

}  // namespace korvel::sync
