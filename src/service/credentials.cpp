#include "service/credentials.hpp"

#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"
#include "platform/settings_folder.hpp"

namespace korvel::service {
namespace {

constexpr mode_t kPrivateFile = 0600;

std::string Trimmed(const std::string& s) {
  return std::string(TrimSpace(s));
}

}  // namespace

Status CheckHeaderSafe(std::string_view what, std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
      return Fail(std::string(what) + " must not contain control characters");
  }
  return {};
}

const Error& ErrNoToken() {
  static const Error none("no API token");
  return none;
}

Status RequireToken(const AuthConfig& auth) {
  if (!auth.Token.empty()) return {};
  return std::unexpected(Error(
      "no API token is stored for this user and KORVEL_AUTH_TOKEN is not set: run 'korvel-cli "
      "register_token' to store one; for runs without the secret store (a scheduled run) set "
      "KORVEL_AUTH_TOKEN, with KORVEL_DEVICE_ID from ~/.korvel-cli/device.json",
      ErrNoToken()));
}

Result<std::string> AuthFilePath() {
  return platform::SettingsFilePath("auth.json");
}

Result<std::string> deviceRegFilePath() {
  return platform::SettingsFilePath("device.json");
}

std::string MarshalDeviceRegisterCommand(const DeviceRegisterCommand& record, int indent) {
  JSONWriter w(indent);
  w.BeginObject()
      .Key("device_id")
      .String(record.DeviceID)
      .Key("name")
      .String(record.Name)
      .Key("id")
      .String(record.ID)
      .EndObject();
  return w.str();
}

Result<AuthConfig> LoadAuthToken(platform::SecretStore& store) {
  if (auto envToken = platform::GetEnv("KORVEL_AUTH_TOKEN")) {
    const std::string token = Trimmed(*envToken);
    if (!token.empty()) {
      AuthConfig auth{token, Trimmed(platform::GetEnv("KORVEL_DEVICE_ID").value_or(""))};
      if (auto st = CheckHeaderSafe("KORVEL_AUTH_TOKEN", auth.Token); !st)
        return std::unexpected(st.error());
      if (auto st = CheckHeaderSafe("KORVEL_DEVICE_ID", auth.deviceID); !st)
        return std::unexpected(st.error());
      return auth;
    }
  }
  auto path = AuthFilePath();
  if (!path) return std::unexpected(path.error());
  auto data = platform::ReadSettingsFile(*path);
  if (!data) return std::unexpected(data.error());
  if (!*data) return AuthConfig{};

  auto fileToken = DecodeAuthFile(**data);
  if (!fileToken) return std::unexpected(fileToken.error());

  std::string token;
  if (*fileToken && !(*fileToken)->empty()) {
    token = **fileToken;  // a file of an earlier release still holds the token itself
  } else {
    auto stored = store.Get(kTokenSecretAccount);
    if (!stored) {
      const Error& cause = stored.error();
      return std::unexpected(Error("could not read the API token: " + cause.message() +
                                       "; set KORVEL_AUTH_TOKEN to run without the secret store",
                                   cause));
    }
    token = stored->value_or("");
  }
  token = Trimmed(token);
  if (token.empty()) return Fail("token is missing in auth file");
  if (auto st = CheckHeaderSafe("the stored token", token); !st) return std::unexpected(st.error());

  AuthConfig auth{token, ""};
  auto device = LoadDeviceReg();
  if (!device) return Wrapf("error loading device registration: ", device.error());
  if (*device) auth.deviceID = (*device)->DeviceID;
  return auth;
}

Status SaveAuthToken(const std::string& rawToken, platform::SecretStore& store) {
  const std::string token = Trimmed(rawToken);
  if (token.empty()) return Fail("token is required");
  if (auto st = CheckHeaderSafe("token", token); !st) return st;
  if (auto st = platform::MakeAuthDir(); !st) return st;
  auto path = AuthFilePath();
  if (!path) return std::unexpected(path.error());
  const std::string marker = "{}";
  // When auth.json cannot be written, the token stored before stays the one in use.
  return platform::StoreSecretWithFile(
      store, kTokenSecretAccount, "Korvel CLI API token", "the API token", token, [&]() -> Status {
        if (auto st = platform::WriteFileAtomic(*path, marker, kPrivateFile); !st) {
          return Wrapf("could not write auth file: ", st.error());
        }
        return {};
      });
}

Status deleteAuthToken(platform::SecretStore& store) {
  if (auto removed = store.Remove(kTokenSecretAccount); !removed) {
    return Wrapf("could not remove auth file: ", removed.error());
  }
  auto path = AuthFilePath();
  if (!path) return std::unexpected(path.error());
  if (auto removed = platform::RemoveFile(*path); !removed) {
    return Wrapf("could not remove auth file: ", removed.error());
  }
  return {};
}

Result<std::optional<DeviceRegisterCommand>> LoadDeviceReg() {
  auto path = deviceRegFilePath();
  if (!path) return std::unexpected(path.error());
  auto data = platform::ReadSettingsFile(*path);
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::nullopt;

  return DecodeDeviceRegistration(**data);
}

Result<std::optional<std::string>> DecodeAuthFile(std::string_view text) {
  auto record = JSONRecord::Parse(text);
  if (!record) return Wrapf("could not parse auth file: ", record.error());
  auto token = record->String("token");
  if (!token) return Wrapf("could not parse auth file: ", token.error());
  return *token;
}

Result<DeviceRegisterCommand> DecodeDeviceRegistration(std::string_view text) {
  auto record = JSONRecord::Parse(text);
  if (!record) return Wrapf("could not parse device registration file: ", record.error());
  DeviceRegisterCommand device;
  for (auto [key, field] : {std::pair{"device_id", &device.DeviceID},
                            std::pair{"name", &device.Name}, std::pair{"id", &device.ID}}) {
    auto value = record->String(key);
    if (!value) return Wrapf("could not parse device registration file: ", value.error());
    *field = value->value_or("");
  }
  device.DeviceID = Trimmed(device.DeviceID);
  if (device.DeviceID.empty()) return Fail("device ID is missing in device registration file");
  if (auto st = CheckHeaderSafe("device ID in device registration file", device.DeviceID); !st) {
    return std::unexpected(st.error());
  }
  return device;
}

Status saveDeviceReg(DeviceRegisterCommand& record) {
  record.DeviceID = Trimmed(record.DeviceID);
  if (record.DeviceID.empty()) return Fail("device ID is required");
  if (auto st = CheckHeaderSafe("device ID", record.DeviceID); !st) return st;
  if (auto st = platform::MakeAuthDir(); !st) return st;
  auto path = deviceRegFilePath();
  if (!path) return std::unexpected(path.error());
  if (auto st =
          platform::WriteFileAtomic(*path, MarshalDeviceRegisterCommand(record, 2), kPrivateFile);
      !st) {
    return Wrapf("could not write device registration file: ", st.error());
  }
  return {};
}

}  // namespace korvel::service
