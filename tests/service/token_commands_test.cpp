// register_token and deregister_token as a user runs them: the built program, the service
// double and the real secret store.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json_read.hpp"
#include "platform/secret_store.hpp"
#include "service/credentials.hpp"
#include "support/cli_fixture.hpp"

namespace korvel::testing {
namespace {

constexpr const char* kToken = "kv_live_7f3a9c1e5b";
constexpr const char* kUsersMe = "/api/v1/users/me";
constexpr const char* kRegister = "/api/v1/offline/devices/register";

class TokenCommands : public CliTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Store().Remove(service::kTokenSecretAccount));
    service_.AcceptToken(kToken);
    service_.ScriptApi("POST", "/v1/offline/devices/register", {ScriptedAnswer(200, "{}")});
    service_.Script("GET", "/api/korvel-cli/updates", {ScriptedAnswer(404)});
  }

  static platform::SecretStore& Store() { return platform::UserSecretStore(); }
  std::optional<std::string> StoredToken() {
    return Store().Get(service::kTokenSecretAccount).value();
  }
  std::string AuthFile() const { return AuthDir() + "/auth.json"; }
  std::string DeviceFile() const { return AuthDir() + "/device.json"; }
};

TEST_F(TokenCommands, RegisterChecksRegistersAndStoresTheToken) {
  const RunResult r = Cli({"register_token"}, std::string("  ") + kToken + "  \n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with(
      "\nRegister your Korvel API Key\n\nAPI Key MUST have minimum scopes of \"assets:read\" and "
      "\"users:read\"\nToken: "));
  EXPECT_NE(r.out.find("Token Registration successful. Token saved"), std::string::npos);

  EXPECT_EQ(StoredToken(), kToken);
  EXPECT_EQ(ReadFile(AuthFile()), "{}");
  EXPECT_EQ(FileMode(AuthFile()), 0600u);
  EXPECT_EQ(FileMode(DeviceFile()), 0600u);
  EXPECT_EQ(FileMode(AuthDir()), 0700u);

  const auto checks = service_.RequestsTo("GET", kUsersMe);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].Header("Authorization"), std::string("Bearer ") + kToken);
  const auto registrations = service_.RequestsTo("POST", kRegister);
  ASSERT_EQ(registrations.size(), 1u);
  const RecordedRequest& reg = registrations[0];
  EXPECT_EQ(reg.Header("Content-Type"), "application/json");
  EXPECT_EQ(reg.Header("X-Korvel-Client-Version"), "cli@1.0.8");
  bool hasDevice = true;
  reg.Header("X-APP-DEVICE", &hasDevice);
  EXPECT_FALSE(hasDevice);

  // The body: compact, keys in order, the same fresh UUID twice, and the host name.
  auto body = JSONRecord::Parse(reg.body);
  ASSERT_TRUE(body);
  const std::string id = body->String("device_id").value().value_or("");
  EXPECT_TRUE(reg.body.starts_with("{\"device_id\":\"" + id + "\",\"name\":\"korvel-cli:"));
  EXPECT_TRUE(reg.body.ends_with("\",\"id\":\"" + id + "\"}"));
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(ReadFile(DeviceFile()),
            "{\n  \"device_id\": \"" + id + "\",\n  \"name\": " +
                reg.body.substr(reg.body.find("\"korvel-cli:"),
                                reg.body.find("\",\"id\"") - reg.body.find("\"korvel-cli:") + 1) +
                ",\n  \"id\": \"" + id + "\"\n}");

  // The token shows up nowhere but in the secret store.
  EXPECT_EQ(EverythingWritten(r).find(kToken), std::string::npos);

  // Later runs send the stored token and the device identifier.
  const RunResult update = Cli({"update"});
  ASSERT_EQ(update.exitCode, 0) << update.out;
  const auto updates = service_.RequestsTo("GET", "/api/korvel-cli/updates");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].Header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(updates[0].Header("X-APP-DEVICE"), id);
}

TEST_F(TokenCommands, KnownDeviceIsNotRegisteredAgain) {
  WriteFile(DeviceFile(), R"({"device_id":"existing-device","name":"n","id":"existing-device"})");
  const RunResult r = Cli({"register_token"}, kToken);  // no line break at the end of input
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(service_.RequestsTo("POST", kRegister).size(), 0u);
  EXPECT_EQ(service_.RequestsTo("GET", kUsersMe).size(), 1u);
  EXPECT_EQ(StoredToken(), kToken);
}

TEST_F(TokenCommands, RefusedTokenSavesNothing) {
  WriteFile(AuthFile(), "{}");
  ASSERT_TRUE(Store().Set(service::kTokenSecretAccount, "Korvel CLI API token", "previous"));
  const RunResult r = Cli({"register_token"}, "wrong-token\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"could not check token status: request error - "
                                     "received status: 401 Unauthorized. Message: "),
            std::string::npos)
      << ReadFile(LogFile());
  EXPECT_EQ(StoredToken(), "previous");
  EXPECT_EQ(ReadFile(AuthFile()), "{}");
  EXPECT_FALSE(FileExists(DeviceFile()));
  EXPECT_EQ(service_.RequestsTo("POST", kRegister).size(), 0u);
}

TEST_F(TokenCommands, FailedRegistrationSavesNeitherFile) {
  service_.ScriptApi("POST", "/v1/offline/devices/register", {ScriptedAnswer(500, "boom")});
  const RunResult r = Cli({"register_token"}, std::string(kToken) + "\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(
      ReadFile(LogFile()).find(
          "\"error\":\"error registering device: received status 500 Internal Server Error\""),
      std::string::npos)
      << ReadFile(LogFile());
  EXPECT_FALSE(FileExists(DeviceFile()));
  EXPECT_FALSE(FileExists(AuthFile()));
  EXPECT_EQ(StoredToken(), std::nullopt);
}

TEST_F(TokenCommands, EmptyInputAsksForNothingFromTheService) {
  for (const char* input : {"", "   \n"}) {
    const RunResult r = Cli({"register_token"}, input);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"token is required\""), std::string::npos);
  }
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(TokenCommands, DamagedOrOldAuthFileIsReplacedByRegistration) {
  for (const char* old : {"{not json", "{\n  \"token\": \"old-clear-token\"\n}"}) {
    WriteFile(AuthFile(), old);
    const RunResult r = Cli({"register_token"}, std::string(kToken) + "\n");
    ASSERT_EQ(r.exitCode, 0) << old << r.out;
    EXPECT_EQ(ReadFile(AuthFile()), "{}");  // the clear token is gone from the file
    EXPECT_EQ(StoredToken(), kToken);
  }
}

TEST_F(TokenCommands, EarlierReleaseTokenIsUsedUntilTheNextSave) {
  WriteFile(AuthFile(), "{\n  \"token\": \"old-clear-token\"\n}");
  const RunResult r = Cli({"update"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const auto updates = service_.RequestsTo("GET", "/api/korvel-cli/updates");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].Header("Authorization"), "Bearer old-clear-token");
}

TEST_F(TokenCommands, DeregisterRemovesTheTokenButKeepsTheDevice) {
  ASSERT_EQ(Cli({"register_token"}, std::string(kToken) + "\n").exitCode, 0);
  const std::string device = ReadFile(DeviceFile());

  const RunResult extra = Cli({"deregister_token", "now"});
  EXPECT_EQ(extra.exitCode, 1);
  EXPECT_EQ(StoredToken(), kToken);
  EXPECT_TRUE(FileExists(AuthFile()));

  const std::string lines =
      "Token successfully removed from this device.\n\nConsider also removing the token from your "
      "profile page within Korvel.\n";
  const RunResult r = Cli({"deregister_token"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, lines);
  EXPECT_EQ(StoredToken(), std::nullopt);
  EXPECT_FALSE(FileExists(AuthFile()));
  EXPECT_EQ(ReadFile(DeviceFile()), device);

  const RunResult again = Cli({"deregister_token"});  // nothing stored any more
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, lines);

  ASSERT_EQ(Cli({"update"}).exitCode, 0);
  bool hasAuth = true;
  service_.RequestsTo("GET", "/api/korvel-cli/updates").back().Header("Authorization", &hasAuth);
  EXPECT_FALSE(hasAuth);
}

TEST_F(TokenCommands, AnEchoingServiceGetsNoSecretIntoMessagesOrFiles) {
  // It answers the check with everything it was sent, terminal controls and 50 MB of padding.
  service_.Respond("GET", kUsersMe, [](const RecordedRequest& request) {
    return ScriptedAnswer(401,
                          "echo: Authorization: " + request.Header("Authorization") +
                              "\x1b]0;owned\x07\x1b[2K\r" + std::string(50u << 20, '.'),
                          "text/plain");
  });
  const RunResult r = Cli({"register_token"}, std::string(kToken) + "\n");
  EXPECT_EQ(r.exitCode, 1);
  const std::string log = ReadFile(LogFile());
  EXPECT_NE(
      log.find("\"error\":\"could not check token status: request error - received status: 401 "
               "Unauthorized. Message: echo: Authorization: Bearer [REDACTED]\\u001b]0;owned"),
      std::string::npos)
      << log.substr(0, 400);
  const size_t bodySize = std::string("echo: Authorization: Bearer ").size() +
                          std::string(kToken).size() +
                          std::string("\x1b]0;owned\x07\x1b[2K\r").size() + (50u << 20);
  EXPECT_NE(log.find("... (cut; the answer has " + std::to_string(bodySize) + " bytes)"),
            std::string::npos);
  EXPECT_LT(log.size(), 16u << 10);
  EXPECT_LT(r.out.size(), 16u << 10);
  EXPECT_EQ(r.out.find("\x1b]0;"), std::string::npos);  // the console shows it escaped
  EXPECT_NE(r.out.find("\\u001b]0;owned"), std::string::npos);
  EXPECT_EQ(EverythingWritten(r).find(kToken), std::string::npos);
  EXPECT_EQ(StoredToken(), std::nullopt);
}

TEST_F(TokenCommands, ControlCharactersInATokenAreRefusedBeforeAnythingIsSent) {
  const RunResult typed = Cli({"register_token"}, "kv_live\x01x\n");
  EXPECT_EQ(typed.exitCode, 1);
  EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"token must not contain control characters\""),
            std::string::npos);

  const RunResult env = Cli({"update"}, "", {{"KORVEL_AUTH_TOKEN", "kv_live\r\nX-Injected: 1"}});
  EXPECT_EQ(env.exitCode, 1);
  EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"error loading auth token: KORVEL_AUTH_TOKEN must "
                                     "not contain control characters\""),
            std::string::npos);
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_EQ(StoredToken(), std::nullopt);
}

TEST_F(TokenCommands, ASaveThatCannotWriteItsFileKeepsTheTokenInUse) {
  ASSERT_EQ(Cli({"register_token"}, std::string(kToken) + "\n").exitCode, 0);
  // auth.json can no longer be written: a folder stands in its place (a read-only settings
  // folder would do the same, but not for root).
  std::filesystem::remove(AuthFile());
  std::filesystem::create_directories(AuthFile() + "/blocker");
  const std::string next = "kv_live_next_4d2e";
  service_.AcceptToken(next);
  const RunResult r = Cli({"register_token"}, next + "\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"could not write auth file: rename " + AuthFile()),
            std::string::npos)
      << ReadFile(LogFile());
  EXPECT_EQ(StoredToken(), kToken);
  EXPECT_EQ(EverythingWritten(r).find(next), std::string::npos);
}

TEST_F(TokenCommands, RegisterWithoutASecretStoreFailsAndWritesNoMarker) {
  const RunResult r = Cli({"register_token"}, std::string(kToken) + "\n",
                          {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                           {"DISPLAY", std::nullopt},
                           {"XDG_RUNTIME_DIR", work_.path()}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"could not save the API token: secret store: "),
            std::string::npos)
      << ReadFile(LogFile());
  EXPECT_FALSE(FileExists(AuthFile()));
  EXPECT_EQ(EverythingWritten(r).find(kToken), std::string::npos);
}

}  // namespace
}  // namespace korvel::testing
