#pragma once
// The per-user secret store that holds the API token and database passwords. On Linux it is
// the Secret Service (GNOME Keyring and friends) through libsecret.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret stored under `account`, or nullopt when there is none. A store that cannot be
  // reached or is locked is an error, never "no secret".
  virtual Result<std::optional<std::string>> Get(std::string_view account) = 0;
  // Stores `secret` under `account`, replacing any earlier one.
  virtual Status Set(std::string_view account, std::string_view label, std::string_view secret) = 0;
  // Removes the secret; returns false when there was none. A locked store is an error: the
  // secret it holds would stay.
  virtual Result<bool> Remove(std::string_view account) = 0;
};

// The user's own secret store.
SecretStore& UserSecretStore();

// Stores `secret` under `account`, then runs `writeFile` (the settings file that goes with
// it), as one step: when writing fails, the store gets back what it held before, so a failed
// save leaves the stored state as it was. `what` names the secret in messages ("the API token").
// The error of `writeFile` is returned as it is.
Status StoreSecretWithFile(SecretStore& store, std::string_view account, std::string_view label,
                           std::string_view what, std::string_view secret,
                           const std::function<Status()>& writeFile);

}  // namespace korvel::platform
