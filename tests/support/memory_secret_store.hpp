#pragma once
// An in-memory secret store for unit tests, which can also play a locked or unreachable store.

#include <map>

#include "platform/secret_store.hpp"

namespace korvel::testing {

class MemorySecretStore final : public platform::SecretStore {
 public:
  Result<std::optional<std::string>> Get(std::string_view account) override {
    if (failure) return Fail(*failure);
    const auto it = secrets.find(std::string(account));
    if (it == secrets.end()) return std::nullopt;
    return it->second;
  }
  Status Set(std::string_view account, std::string_view, std::string_view secret) override {
    if (failure) return Fail(*failure);
    secrets[std::string(account)] = std::string(secret);
    return {};
  }
  Result<bool> Remove(std::string_view account) override {
    if (failure) return Fail(*failure);
    return secrets.erase(std::string(account)) > 0;
  }

  std::map<std::string, std::string> secrets;
  std::optional<std::string> failure;
};

}  // namespace korvel::testing
