// `korvel-cli update` against the service double, for each answer the service can give.

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/host.hpp"
#include "support/cli_fixture.hpp"

namespace korvel::testing {
namespace {

constexpr const char* kUpdatesPath = "/api/korvel-cli/updates";

std::string ExecutablePath() {
  char buf[PATH_MAX];
  const char* real = realpath(KORVEL_CLI_PATH, buf);
  return real != nullptr ? real : KORVEL_CLI_PATH;
}

std::string Offer(const std::string& extra) {
  return std::string(R"({"version":"1.0.9","update_available":true,"os":")") + platform::BuildOS() +
         R"(","architecture":")" + platform::BuildArch() + "\"" + extra + "}";
}

using Update = CliTest;

TEST_F(Update, AsksForThisSystemWithTheServiceHeaders) {
  service_.Script("GET", kUpdatesPath, {{404, ""}});
  const RunResult r = Cli({"update"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const auto requests = service_.RequestsTo("GET", kUpdatesPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, std::string("arch=") + platform::BuildArch() +
                                   "&current_version=1.0.8&os=" + platform::BuildOS());
  EXPECT_EQ(requests[0].Header("X-Korvel-Client-Version"), "cli@1.0.8");
  bool hasAuth = true;
  requests[0].Header("Authorization", &hasAuth);
  EXPECT_FALSE(hasAuth);  // no token stored
}

TEST_F(Update, NoUpdateAnswers) {
  const ScriptedAnswer answers[] = {
      {404, "not found"},
      {200, R"({"update_available":false})"},
      // Not offered: whatever the rest says is not looked at.
      {200,
       R"({"update_available":false,"os":"plan9","architecture":"mips","download_url":"%zz"})"},
      {200, R"({"update_available":null,"version":null,"extra":{"a":[1]}})"},
  };
  for (const auto& answer : answers) {
    service_.Script("GET", kUpdatesPath, {answer});
    const RunResult r = Cli({"update"});
    EXPECT_EQ(r.exitCode, 0) << answer.body;
    EXPECT_EQ(r.out, "No updates found.\n") << answer.body;
  }
}

TEST_F(Update, AvailableReleaseIsReportedWithItsChecksum) {
  service_.Script(
      "GET", kUpdatesPath,
      {{200, Offer(R"(,"download_url":"downloads/setup.tar.gz","sha256":"abc123","notes":"n")")}});
  const RunResult r = Cli({"update"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out,
            "Korvel CLI 1.0.9 is available (current version: 1.0.8).\n"
            "Download: /korvel-cli/downloads/setup.tar.gz\n"
            "SHA-256: abc123\n"
            "After downloading, replace the existing executable at: " +
                ExecutablePath() + "\n");
}

TEST_F(Update, EmptyChecksumOmitsItsLineAndAbsoluteLinksStay) {
  service_.Script(
      "GET", kUpdatesPath,
      {{200, Offer(R"(,"download_url":"https://cdn.example.com/k/1.0.9.zip","sha256":"")")}});
  const RunResult r = Cli({"update"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out,
            "Korvel CLI 1.0.9 is available (current version: 1.0.8).\n"
            "Download: https://cdn.example.com/k/1.0.9.zip\n"
            "After downloading, replace the existing executable at: " +
                ExecutablePath() + "\n");
}

TEST_F(Update, FailuresPrintNothingAndExitWithOne) {
  const std::string system = std::string(platform::BuildOS()) + "/" + platform::BuildArch();
  struct Case {
    ScriptedAnswer answer;
    std::string error;
  };
  const Case cases[] = {
      {{503, "busy"}, "could not check for CLI updates: server returned 503 Service Unavailable"},
      {{200, "<html>"}, "could not read CLI update response: invalid JSON"},
      {{200, R"({"update_available":"yes"})"},
       "could not read CLI update response: field \"update_available\" must be a boolean, found "
       "string"},
      {{200, R"({"update_available":true,"os":"windows","architecture":"arm64"})"},
       "no CLI release is available for " + system},
      {{200, Offer(R"(,"download_url":"/bad%zz")")},
       "invalid update download URL: invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    service_.Script("GET", kUpdatesPath, {c.answer});
    std::filesystem::remove(LogFile());
    const RunResult r = Cli({"update"});
    EXPECT_EQ(r.exitCode, 1) << c.error;
    EXPECT_EQ(r.out.find("No updates found"), std::string::npos);
    EXPECT_EQ(r.out.find("Download:"), std::string::npos);
    EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"" + JSONEscaped(c.error)), std::string::npos)
        << ReadFile(LogFile());
  }
}

TEST_F(Update, ControlSequencesFromTheServiceAreShownEscaped) {
  // A version that sets the window title and a checksum that erases the line to fake a message.
  service_.Script(
      "GET", kUpdatesPath,
      {{200,
        Offer(R"(,"version":"9.9\u001b]0;owned\u0007","download_url":"https://cdn.example.com/x",)"
              R"("sha256":"\u001b[2K\rNo updates found.\u009b31m")")}});
  const RunResult r = Cli({"update"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.starts_with(
      "Korvel CLI 9.9\\x1b]0;owned\\x07 is available (current version: 1.0.8).\n"))
      << r.out;
  EXPECT_NE(r.out.find("SHA-256: \\x1b[2K\\rNo updates found.\\u009b31m\n"), std::string::npos)
      << r.out;
}

// A service that announces (and starts sending) an answer far larger than memory allows.
class EndlessAnswer {
 public:
  EndlessAnswer() : fd_(ListenOnLoopback(port_)) {
    thread_ = std::thread([this] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buf[4096];
      (void)::recv(client, buf, sizeof buf, 0);
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4294967296\r\n\r\n";
      const std::string chunk(1u << 20, ' ');
      ssize_t sent = ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
      while (sent > 0) sent = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      ::close(client);
    });
  }
  ~EndlessAnswer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }

 private:
  int port_ = 0;
  int fd_ = -1;
  std::thread thread_;
};

TEST_F(Update, AnAnswerTooLargeForMemoryIsAClearError) {
  EndlessAnswer endless;
  RunOptions options;
  options.workDir = work_.path();
  options.timeout = std::chrono::seconds(60);
  options.env = {{"HOME", home_.path()},
                 {"KORVEL_API_BASE_URL", endless.BaseURL()},
                 {"KORVEL_AUTH_TOKEN", std::nullopt}};
  // Run with a quarter of a gigabyte of address space, far less than the 4 GiB announced.
  const RunResult r = RunProgram(
      "/bin/sh", {"-c", "ulimit -v 262144 && exec \"$0\" update", KORVEL_CLI_PATH}, options);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // an error, not an abort
  EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"could not check for CLI updates: GET \\\"" +
                                     endless.BaseURL() + "/korvel-cli/updates?"),
            std::string::npos)
      << ReadFile(LogFile());
  EXPECT_NE(
      ReadFile(LogFile()).find("\\\": the answer of 4294967296 bytes does not fit in memory\""),
      std::string::npos)
      << ReadFile(LogFile());
}

TEST_F(Update, UnreachableServiceIsReported) {
  const RunResult r = Cli({"update"}, "", {{"KORVEL_API_BASE_URL", "http://127.0.0.1:1/api"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(ReadFile(LogFile()).find("\"error\":\"could not check for CLI updates: GET "),
            std::string::npos)
      << ReadFile(LogFile());
}

}  // namespace
}  // namespace korvel::testing
