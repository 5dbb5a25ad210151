#include "platform/secret_store.hpp"

namespace korvel::platform {

Status StoreSecretWithFile(SecretStore& store, std::string_view account, std::string_view label,
                           std::string_view what, std::string_view secret,
                           const std::function<Status()>& writeFile) {
  const std::string saveFailed = "could not save " + std::string(what) + ": ";
  auto earlier = store.Get(account);
  if (!earlier) return Wrapf(saveFailed, earlier.error());
  if (auto st = store.Set(account, label, secret); !st) return Wrapf(saveFailed, st.error());
  Status written = writeFile();
  if (written) return written;
  Status restored;
  if (*earlier) {
    restored = store.Set(account, label, **earlier);
  } else if (auto removed = store.Remove(account); !removed) {
    restored = std::unexpected(removed.error());
  }
  if (!restored) {
    return std::unexpected(
        Error(written.error().message() + "; " + std::string(what) +
                  " could not be put back as it was: " + restored.error().message(),
              written.error()));
  }
  return written;
}

}  // namespace korvel::platform
