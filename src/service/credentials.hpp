#pragma once
// The user's credentials: the API token in the per-user secret store, a marker for it and this
// installation's device registration in the private directory ~/.korvel-cli.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/secret_store.hpp"

namespace korvel::service {

struct AuthConfig {
  std::string Token;
  std::string deviceID;
  const std::string& DeviceID() const { return deviceID; }
};

struct DeviceRegisterCommand {
  std::string DeviceID;
  std::string Name;
  std::string ID;
};

Result<std::string> AuthFilePath();
Result<std::string> deviceRegFilePath();

// Resolution order: KORVEL_AUTH_TOKEN (with KORVEL_DEVICE_ID), else the stored token and
// device.json, else an empty AuthConfig when nothing is stored.
Result<AuthConfig> LoadAuthToken(platform::SecretStore& store = platform::UserSecretStore());
Status SaveAuthToken(const std::string& token,
                     platform::SecretStore& store = platform::UserSecretStore());
// Removes the token from the secret store and auth.json; an absent token is not an error.
Status deleteAuthToken(platform::SecretStore& store = platform::UserSecretStore());

Result<std::optional<DeviceRegisterCommand>> LoadDeviceReg();

// The contents of auth.json and device.json, decoded and checked, without touching any file or
// store: the token an earlier release kept in auth.json (nullopt for a marker file), and the
// device registration with its trimmed identifier.
Result<std::optional<std::string>> DecodeAuthFile(std::string_view text);
Result<DeviceRegisterCommand> DecodeDeviceRegistration(std::string_view text);
Status saveDeviceReg(DeviceRegisterCommand& record);

// Tokens and device identifiers travel in request headers, so control characters in them are
// refused: a line break would add headers of its own to every request, a NUL would cut the
// value short. `what` names the value in the message.
Status CheckHeaderSafe(std::string_view what, std::string_view value);

// The compact form sent to the service and the indented form of device.json.
std::string MarshalDeviceRegisterCommand(const DeviceRegisterCommand& record, int indent);

// For the calls that need a token (a pull, reports): none stored and KORVEL_AUTH_TOKEN unset
// fails here, saying how to get one, instead of reaching the service, whose answer to a
// missing token reads as a wrong one.
Status RequireToken(const AuthConfig& auth);
// What RequireToken's error is, through any wrapping.
const Error& ErrNoToken();

// The name of the token's entry in the secret store.
inline constexpr const char* kTokenSecretAccount = "api-token";

}  // namespace korvel::service
