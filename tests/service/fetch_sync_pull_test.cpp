// FetchSyncPull over real HTTP against the service double.

#include <gtest/gtest.h>

#include "fake_service/fake_service.hpp"
#include "pull/pull.hpp"
#include "support/whole_answer.hpp"

namespace korvel::pull {
namespace {

using testing::FakeService;
using testing::ScriptedAnswer;

constexpr const char* kPullPath = "/api/v1/offline/sync/v2";
constexpr const char* kConfigPath = "/api/v1/config/list";
// Every answer here is held in memory.
constexpr size_t kInMemory = size_t{1} << 20;

class FetchPull : public ::testing::Test {
 protected:
  service::HttpClientWrapper Client(std::string deviceID = "dev-1") {
    return service::HttpClientWrapper(platform::NewCurlHttpClient(), {"tok", std::move(deviceID)},
                                      service_.BaseURL());
  }
  FakeService service_;
};

TEST_F(FetchPull, FirstPullStashesTheAnswerAsReceived) {
  const std::string body =
      R"({"changes":{"originals":{"created":[{"id":"a"}]}},"timestamp":1700000000000,"x":1})";
  service_.Script("GET", kPullPath, {ScriptedAnswer(200, body)});
  service_.Script(
      "GET", kConfigPath,
      {ScriptedAnswer(200, R"([{"config_id":"c1","id":"k","components":[{"config_id":"c2"}]}])")});
  auto client = Client("");
  auto stash = FetchSyncPull(client, 0, kInMemory);
  ASSERT_TRUE(stash) << stash.error().message();
  EXPECT_EQ(testing::KeptBody(*stash->answer), body);
  EXPECT_EQ(stash->timestamp, 1700000000000);
  EXPECT_FALSE(stash->requestedSince);
  EXPECT_EQ(stash->appVersion, "2.6");
  ASSERT_NE(stash->answer->Type("originals"), nullptr);
  EXPECT_EQ(stash->answer->Type("originals")->live.size(), 1u);
  ASSERT_EQ(stash->classifications.size(), 2u);
  EXPECT_EQ(stash->classifications[1].configID, "classification/c2");
  ASSERT_EQ(stash->batchID.size(), 36u);
  EXPECT_EQ(stash->batchID[14], '4');
  EXPECT_EQ(stash->batchID.find_first_not_of("0123456789abcdef-"), std::string::npos);

  const auto pulls = service_.RequestsTo("GET", kPullPath);
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].query, "app_id=&app_version=2.6&include_wkt=true");
  EXPECT_EQ(pulls[0].Header("Authorization"), "Bearer tok");
  // The pull comes first, then the configuration list.
  const auto all = service_.Requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].path, kPullPath);
  EXPECT_EQ(all[1].path, kConfigPath);
}

TEST_F(FetchPull, LaterPullsAskFromTheCheckpoint) {
  service_.Script("GET", kPullPath,
                  {ScriptedAnswer(200, R"({"changes":{},"timestamp":1700000000500})")});
  service_.Script("GET", kConfigPath, {ScriptedAnswer(200, "[]")});
  auto client = Client();
  auto stash = FetchSyncPull(client, 1700000000500, kInMemory);
  ASSERT_TRUE(stash) << stash.error().message();
  EXPECT_EQ(stash->requestedSince, 1700000000500);
  EXPECT_EQ(service_.RequestsTo("GET", kPullPath)[0].query,
            "app_id=dev-1&app_version=2.6&include_wkt=true&last_pulled_at=1700000000500");
}

TEST_F(FetchPull, FailuresSayWhichCallFailed) {
  struct Case {
    ScriptedAnswer pull;
    ScriptedAnswer config;
    std::string wantPrefix;
    size_t configCalls;
  };
  const Case cases[] = {
      {ScriptedAnswer(503, "down"), ScriptedAnswer(200, "[]"),
       "could not read sync pull response: request error - received status: 503 Service "
       "Unavailable. Message: down",
       0},
      {ScriptedAnswer(200, R"({"changes":{},"timestamp":5})"), ScriptedAnswer(200, "[]"),
       "invalid sync pull response: expected changes object and a positive, non-decreasing "
       "timestamp",
       0},
      {ScriptedAnswer(200, R"({"changes":{},"timestamp":1700000000000})"),
       ScriptedAnswer(500, "oops"),
       "could not read classification config response: request error - received status: 500 "
       "Internal Server Error. Message: oops",
       1},
      {ScriptedAnswer(200, R"({"changes":{},"timestamp":1700000000000})"),
       ScriptedAnswer(200, R"([{"id":1}])"),
       "error parsing classification config. could not parse sync config response: [0].id: "
       "expected a string, found number",
       1},
  };
  for (const auto& c : cases) {
    FakeService service;
    service.Script("GET", kPullPath, {c.pull});
    service.Script("GET", kConfigPath, {c.config});
    service::HttpClientWrapper client(platform::NewCurlHttpClient(), {"tok", ""},
                                      service.BaseURL());
    auto stash = FetchSyncPull(client, 100, kInMemory);
    ASSERT_FALSE(stash) << c.wantPrefix;
    EXPECT_TRUE(stash.error().message().starts_with(c.wantPrefix)) << stash.error().message();
    EXPECT_EQ(service.RequestsTo("GET", kConfigPath).size(), c.configCalls);
  }
}

}  // namespace
}  // namespace korvel::pull
