#include "service/token_registration.hpp"

#include "cli/prompt.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/uuid.hpp"
#include "platform/host.hpp"

namespace korvel::service {

Result<std::string> promptForToken(std::istream& input, int inputFd, std::ostream& output) {
  output << "\nRegister your Korvel API Key\n\nAPI Key MUST have minimum scopes of \"assets:read\" "
            "and \"users:read\"\n";
  cli::StreamReaderWriter rw(input, output, inputFd);
  auto answer = cli::readPromptResponse(rw, "Token: ", /*secret=*/true);
  if (!answer) {
    if (answer.error().Is(ErrEOF())) return Fail("token is required");
    return Wrapf("could not read token: ", answer.error());
  }
  if (answer->empty()) return Fail("token is required");
  if (auto st = CheckHeaderSafe("token", *answer); !st) return std::unexpected(st.error());
  return answer;
}

Status runTokenRegistration(HttpClientWrapper& client, std::istream& input, int inputFd,
                            std::ostream& output, platform::SecretStore& store) {
  auto token = promptForToken(input, inputFd, output);
  if (!token) return std::unexpected(token.error());
  client.SetAuthConfig(AuthConfig{*token, ""});
  if (auto checked = client.Request("/v1/users/me"); !checked) {
    return Wrapf("could not check token status: ", checked.error());
  }
  if (auto device = RegisterDevice(client); !device) return std::unexpected(device.error());
  if (auto st = SaveAuthToken(*token, store); !st) return st;
  Log().Info("Token Registration successful. Token saved");
  return {};
}

Result<std::string> RegisterDevice(HttpClientWrapper& client) {
  auto stored = LoadDeviceReg();
  if (!stored) return Wrapf("error loading device registration: ", stored.error());
  if (*stored) return (*stored)->DeviceID;

  auto host = platform::HostName();
  if (!host) return Wrapf("error getting machine name for device registration: ", host.error());
  auto id = NewUUIDv4();
  if (!id) return std::unexpected(id.error());
  DeviceRegisterCommand device{*id, "korvel-cli:" + *host, *id};

  auto request = client.newRequest("POST", "/v1/offline/devices/register",
                                   MarshalDeviceRegisterCommand(device, 0));
  if (!request) return Wrapf("error creating request to validate auth token: ", request.error());
  auto response = client.Do(std::move(*request));
  if (!response) return Wrapf("error making request to register device: ", response.error());
  if (response->status != 200) {
    return Fail("error registering device: received status " + response->StatusText());
  }
  if (auto st = saveDeviceReg(device); !st) {
    return Wrapf("error saving device registration file: ", st.error());
  }
  return device.DeviceID;
}

}  // namespace korvel::service
