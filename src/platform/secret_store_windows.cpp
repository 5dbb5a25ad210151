#include <windows.h>
#include <wincred.h>

#include "platform/secret_store.hpp"
#include "platform/win32.hpp"

// The Windows Credential Manager: one generic credential of the current user per account, named
// "com.korvel.cli:<account>" (the same accounts as in the Secret Service on Linux), kept on this
// machine and never roaming with the profile. The secret is stored as its UTF-8 bytes.

namespace korvel::platform {
namespace {

constexpr const char* kTargetPrefix = "com.korvel.cli:";
// The Credential Manager's limit for a generic credential since Windows 7 (older headers still
// give the 512 bytes of Windows XP).
constexpr size_t kMaxSecretBytes = 5 * 512;

std::wstring Target(std::string_view account) {
  return win32::Wide(std::string(kTargetPrefix) + std::string(account));
}

Error StoreError(std::string_view what, DWORD code) {
  return Error("secret store: " + std::string(what) + ": " + win32::ErrorText(code));
}

class CredentialManagerStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> Get(std::string_view account) override {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(Target(account).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      const DWORD err = GetLastError();
      if (err == ERROR_NOT_FOUND) return std::nullopt;
      return std::unexpected(StoreError("could not read the secret", err));
    }
    std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob),
                       credential->CredentialBlobSize);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
  }

  Status Set(std::string_view account, std::string_view label, std::string_view secret) override {
    if (secret.size() > kMaxSecretBytes) {
      return Fail("secret store: the secret is longer than the " + std::to_string(kMaxSecretBytes) +
                  " bytes the Windows Credential Manager holds");
    }
    std::wstring target = Target(account);
    std::wstring userName = win32::Wide(account);
    std::wstring comment = win32::Wide(label);
    std::string blob(secret);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = userName.data();
    const bool ok = CredWriteW(&credential, 0) != 0;
    const DWORD err = GetLastError();
    SecureZeroMemory(blob.data(), blob.size());
    if (!ok) return std::unexpected(StoreError("could not store the secret", err));
    return {};
  }

  Result<bool> Remove(std::string_view account) override {
    if (CredDeleteW(Target(account).c_str(), CRED_TYPE_GENERIC, 0)) return true;
    const DWORD err = GetLastError();
    if (err == ERROR_NOT_FOUND) return false;
    return std::unexpected(StoreError("could not remove the secret", err));
  }
};

}  // namespace

SecretStore& UserSecretStore() {
  static CredentialManagerStore store;
  return store;
}

}  // namespace korvel::platform
