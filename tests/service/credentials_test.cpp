#include "service/credentials.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/settings_folder.hpp"
#include "support/memory_secret_store.hpp"
#include "support/test_support.hpp"

namespace korvel::service {
namespace {

using testing::EnvGuard;
using testing::FileMode;
using testing::ReadFile;
using testing::WriteFile;

class Credentials : public ::testing::Test {
 protected:
  std::string Dir() const { return home_.path() + "/.korvel-cli"; }
  std::string AuthFile() const { return Dir() + "/auth.json"; }
  std::string DeviceFile() const { return Dir() + "/device.json"; }

  testing::TempDir home_;
  EnvGuard homeEnv_{testing::kHomeVariable, home_.path()};
  EnvGuard tokenEnv_{"KORVEL_AUTH_TOKEN", std::nullopt};
  EnvGuard deviceEnv_{"KORVEL_DEVICE_ID", std::nullopt};
  testing::MemorySecretStore store_;
};

TEST_F(Credentials, NothingStoredMeansNoTokenAndNoError) {
  auto auth = LoadAuthToken(store_);
  ASSERT_TRUE(auth) << auth.error().message();
  EXPECT_EQ(auth->Token, "");
  EXPECT_EQ(auth->DeviceID(), "");
}

TEST_F(Credentials, EnvironmentTokenWinsAndSkipsTheFiles) {
  WriteFile(DeviceFile(), R"({"device_id":"from-file","name":"n","id":"i"})");
  WriteFile(AuthFile(), "not json");  // would fail if it were read
  EnvGuard token("KORVEL_AUTH_TOKEN", "  env-token \n");
  auto auth = LoadAuthToken(store_);
  ASSERT_TRUE(auth) << auth.error().message();
  EXPECT_EQ(auth->Token, "env-token");
  EXPECT_EQ(auth->DeviceID(), "");  // not from device.json
  EnvGuard device("KORVEL_DEVICE_ID", " env-device ");
  EXPECT_EQ(LoadAuthToken(store_)->DeviceID(), "env-device");
}

TEST_F(Credentials, BlankEnvironmentTokenCountsAsUnset) {
  EnvGuard token("KORVEL_AUTH_TOKEN", " \t ");
  store_.secrets[kTokenSecretAccount] = "stored";
  WriteFile(AuthFile(), "{}");
  EXPECT_EQ(LoadAuthToken(store_)->Token, "stored");
}

TEST_F(Credentials, MarkerFileTakesTheTokenFromTheStoreWithTheDevice) {
  store_.secrets[kTokenSecretAccount] = " stored-token ";
  WriteFile(AuthFile(), "{}");
  WriteFile(DeviceFile(), R"({"device_id":" dev-1 ","name":"korvel-cli:host","id":"dev-1"})");
  auto auth = LoadAuthToken(store_);
  ASSERT_TRUE(auth) << auth.error().message();
  EXPECT_EQ(auth->Token, "stored-token");
  EXPECT_EQ(auth->DeviceID(), "dev-1");
}

TEST_F(Credentials, EarlierReleaseFileWithAClearTokenIsRead) {
  WriteFile(AuthFile(), "{\n  \"token\": \"old-token\"\n}");
  auto auth = LoadAuthToken(store_);
  ASSERT_TRUE(auth) << auth.error().message();
  EXPECT_EQ(auth->Token, "old-token");
  EXPECT_EQ(auth->DeviceID(), "");
}

TEST_F(Credentials, BadFilesGiveTheirErrors) {
  struct Case {
    std::string auth;
    std::string device;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {R"({"token":"   "})", "", "token is missing in auth file"},
      {"{}", "", "token is missing in auth file"},  // marker, but nothing in the store
      {"{\"token\": 12}", "", "could not parse auth file: field \"token\" must be a string"},
      {"{\"tok", "", "could not parse auth file: invalid JSON"},
      {"[]", "", "could not parse auth file: expected a JSON object"},
      {R"({"token":"t"})", R"({"device_id":"  "})",
       "error loading device registration: device ID is missing in device registration file"},
      {R"({"token":"t"})", "{oops",
       "error loading device registration: could not parse device registration file: "},
  };
  for (const auto& c : cases) {
    WriteFile(AuthFile(), c.auth);
    std::filesystem::remove(DeviceFile());
    if (!c.device.empty()) WriteFile(DeviceFile(), c.device);
    auto auth = LoadAuthToken(store_);
    ASSERT_FALSE(auth) << c.auth;
    EXPECT_TRUE(auth.error().message().starts_with(c.wantPrefix)) << auth.error().message();
    EXPECT_EQ(ReadFile(AuthFile()), c.auth);  // nothing changed
  }
}

TEST_F(Credentials, UnreadableStoreIsAnErrorNotAMissingToken) {
  WriteFile(AuthFile(), "{}");
  store_.failure = "secret store: the keyring holding the secret is locked";
  auto auth = LoadAuthToken(store_);
  ASSERT_FALSE(auth);
  EXPECT_EQ(auth.error().message(),
            "could not read the API token: secret store: the keyring holding the secret is locked; "
            "set KORVEL_AUTH_TOKEN to run without the secret store");
}

TEST_F(Credentials, SaveStoresTheTrimmedTokenAndWritesOnlyTheMarker) {
  WriteFile(AuthFile(), "{\n  \"token\": \"old-token\"\n}");
  ASSERT_TRUE(SaveAuthToken("  new-token\n", store_));
  EXPECT_EQ(store_.secrets[kTokenSecretAccount], "new-token");
  EXPECT_EQ(ReadFile(AuthFile()), "{}");
  EXPECT_EQ(FileMode(AuthFile()), 0600u);
  EXPECT_EQ(LoadAuthToken(store_)->Token, "new-token");
}

TEST_F(Credentials, SaveFailuresLeaveTheFileAsItWas) {
  auto blank = SaveAuthToken(" ", store_);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "token is required");

  WriteFile(AuthFile(), "{\n  \"token\": \"old-token\"\n}");
  store_.failure = "secret store: could not connect: no bus";
  auto failed = SaveAuthToken("new", store_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "could not save the API token: secret store: could not connect: no bus");
  EXPECT_EQ(ReadFile(AuthFile()), "{\n  \"token\": \"old-token\"\n}");
}

TEST_F(Credentials, ValuesThatWouldAddHeadersAreRefused) {
  struct Case {
    std::string name;
    std::optional<std::string> envToken, envDevice, stored, authFile, deviceFile;
    std::string want;
  };
  const Case cases[] = {
      {"line break in KORVEL_AUTH_TOKEN", "tok\r\nX-Injected: 1", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, "KORVEL_AUTH_TOKEN must not contain control characters"},
      {"line break in KORVEL_DEVICE_ID", "tok", "dev\nX-Injected: 1", std::nullopt, std::nullopt,
       std::nullopt, "KORVEL_DEVICE_ID must not contain control characters"},
      {"escape in the stored token", std::nullopt, std::nullopt, "tok\x1b[2J", "{}", std::nullopt,
       "the stored token must not contain control characters"},
      {"NUL in an earlier release's token", std::nullopt, std::nullopt, std::nullopt,
       R"({"token":"tok\u0000cut"})", std::nullopt,
       "the stored token must not contain control characters"},
      {"line break in device.json", std::nullopt, std::nullopt, "tok", "{}",
       R"({"device_id":"d\r\nX: 1"})",
       "error loading device registration: device ID in device registration file must not contain "
       "control characters"},
  };
  for (const auto& c : cases) {
    EnvGuard token("KORVEL_AUTH_TOKEN", c.envToken);
    EnvGuard device("KORVEL_DEVICE_ID", c.envDevice);
    store_.secrets.clear();
    if (c.stored) store_.secrets[kTokenSecretAccount] = *c.stored;
    std::filesystem::remove(AuthFile());
    std::filesystem::remove(DeviceFile());
    if (c.authFile) WriteFile(AuthFile(), *c.authFile);
    if (c.deviceFile) WriteFile(DeviceFile(), *c.deviceFile);
    auto auth = LoadAuthToken(store_);
    ASSERT_FALSE(auth) << c.name;
    EXPECT_EQ(auth.error().message(), c.want) << c.name;
  }

  store_.secrets.clear();
  for (const std::string& bad : {std::string("new\nX: 1"), std::string("new\0cut", 7)}) {
    auto saved = SaveAuthToken(bad, store_);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "token must not contain control characters");
    EXPECT_TRUE(store_.secrets.empty());
  }
}

TEST_F(Credentials, AFailedSaveKeepsTheTokenStoredBefore) {
  // A folder in auth.json's place makes the write fail, for root too.
  std::filesystem::create_directories(AuthFile() + "/blocker");
  store_.secrets[kTokenSecretAccount] = "old-token";
  auto failed = SaveAuthToken("new-token", store_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("could not write auth file: rename " +
                                                   AuthFile() + ": "))
      << failed.error().message();
  EXPECT_EQ(store_.secrets[kTokenSecretAccount], "old-token");

  store_.secrets.clear();  // nothing before: nothing after
  ASSERT_FALSE(SaveAuthToken("new-token", store_));
  EXPECT_TRUE(store_.secrets.empty());
}

TEST_F(Credentials, DeviceRegistrationRoundTrip) {
  DeviceRegisterCommand device{"  d-1 ", "korvel-cli:host", "d-1"};
  ASSERT_TRUE(saveDeviceReg(device));
  EXPECT_EQ(FileMode(Dir()), 0700u);
  EXPECT_EQ(device.DeviceID, "d-1");
  EXPECT_EQ(ReadFile(DeviceFile()),
            "{\n  \"device_id\": \"d-1\",\n  \"name\": \"korvel-cli:host\",\n  \"id\": \"d-1\"\n}");
  EXPECT_EQ(FileMode(DeviceFile()), 0600u);
  auto loaded = LoadDeviceReg();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->Name, "korvel-cli:host");

  DeviceRegisterCommand blank{" ", "n", "i"};
  auto st = saveDeviceReg(blank);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "device ID is required");
}

TEST_F(Credentials, DeleteRemovesTokenAndMarkerButKeepsTheDevice) {
  store_.secrets[kTokenSecretAccount] = "t";
  WriteFile(AuthFile(), "{}");
  WriteFile(DeviceFile(), R"({"device_id":"d"})");
  ASSERT_TRUE(deleteAuthToken(store_));
  EXPECT_TRUE(store_.secrets.empty());
  EXPECT_FALSE(testing::FileExists(AuthFile()));
  EXPECT_TRUE(testing::FileExists(DeviceFile()));
  EXPECT_TRUE(deleteAuthToken(store_));  // nothing left to remove is fine
}

TEST(CredentialsHome, MissingHomeIsReported) {
  if (!testing::kHomeOnlyFromVariable)
    GTEST_SKIP() << "the account's profile stands in for the variable";
  EnvGuard home("HOME", std::nullopt);
  auto dir = platform::AuthDirPath();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "could not resolve user home directory: $HOME is not defined");
}

}  // namespace
}  // namespace korvel::service
