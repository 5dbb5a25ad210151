// The real secret store (libsecret over a private D-Bus session with its own keyring).

#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "service/credentials.hpp"
#include "support/cli_fixture.hpp"

namespace korvel::platform {
namespace {

constexpr const char* kAccount = "test-account";

TEST(SecretStore, StoresReplacesAndRemovesSecrets) {
  SecretStore& store = UserSecretStore();
  ASSERT_TRUE(store.Remove(kAccount));
  EXPECT_EQ(store.Get(kAccount).value(), std::nullopt);
  ASSERT_TRUE(store.Set(kAccount, "test", "first"));
  ASSERT_TRUE(store.Set(kAccount, "test", "second \xc3\xa9"));
  EXPECT_EQ(store.Get(kAccount).value(), "second \xc3\xa9");
  EXPECT_EQ(store.Remove(kAccount).value(), true);
  EXPECT_EQ(store.Remove(kAccount).value(), false);
  EXPECT_EQ(store.Get(kAccount).value(), std::nullopt);
}

using NoSecretService = testing::CliTest;

TEST_F(NoSecretService, MissingSessionBusIsAnErrorNotANoToken) {
  testing::WriteFile(AuthDir() + "/auth.json", "{}");
  const testing::RunResult r = Cli({"update"}, "",
                                   {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                    {"DISPLAY", std::nullopt},
                                    {"XDG_RUNTIME_DIR", work_.path()}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(testing::ReadFile(LogFile()).find(
                "\"error\":\"error loading auth token: could not read the API token: secret store: "
                "could not connect: "),
            std::string::npos)
      << testing::ReadFile(LogFile());
  EXPECT_TRUE(service_.Requests().empty());
}

// Runs in its own D-Bus session (see tests/CMakeLists.txt): a locked keyring cannot be
// unlocked again without a person at a prompt.
class LockedKeyring : public testing::CliTest {
 protected:
  static void LockLoginKeyring() {
    ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets "
                          "--object-path /org/freedesktop/secrets "
                          "--method org.freedesktop.Secret.Service.Lock "
                          "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
              0);
  }
};

TEST_F(LockedKeyring, ReadingAndWritingFailClearly) {
  SecretStore& store = UserSecretStore();
  ASSERT_TRUE(store.Set(service::kTokenSecretAccount, "Korvel CLI API token", "tok"));
  LockLoginKeyring();

  auto got = store.Get(service::kTokenSecretAccount);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("locked"), std::string::npos) << got.error().message();
  EXPECT_FALSE(store.Set(service::kTokenSecretAccount, "Korvel CLI API token", "other"));

  testing::WriteFile(AuthDir() + "/auth.json", "{}");
  const testing::RunResult r = Cli({"update"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(testing::ReadFile(LogFile()).find(
                "\"error\":\"error loading auth token: could not read the API "
                "token: secret store: the keyring holding the secret is locked"),
            std::string::npos)
      << testing::ReadFile(LogFile());
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(LockedKeyring, DeregisterFailsAndChangesNothing) {
  SecretStore& store = UserSecretStore();
  (void)store.Set(service::kTokenSecretAccount, "Korvel CLI API token",
                  "tok");  // fails once locked
  LockLoginKeyring();
  testing::WriteFile(AuthDir() + "/auth.json", "{}");

  const testing::RunResult r = Cli({"deregister_token"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.find("Token successfully removed"), std::string::npos) << r.out;
  EXPECT_NE(testing::ReadFile(LogFile()).find(
                "\"error\":\"could not remove auth file: secret store: the keyring "
                "holding the secret is locked; unlock it and try again\""),
            std::string::npos)
      << testing::ReadFile(LogFile());
  EXPECT_TRUE(testing::FileExists(AuthDir() + "/auth.json"));
  // Still there: a locked item, not an absent one.
  auto still = store.Get(service::kTokenSecretAccount);
  ASSERT_FALSE(still);
  EXPECT_NE(still.error().message().find("locked"), std::string::npos);
}

}  // namespace
}  // namespace korvel::platform
