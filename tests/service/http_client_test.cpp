// The API client over real HTTP (libcurl) against the service double.

#include <gtest/gtest.h>

#include "fake_service/fake_service.hpp"
#include "service/api_client.hpp"

namespace korvel::service {
namespace {

using testing::FakeService;
using testing::ScriptedAnswer;

HttpClientWrapper ClientFor(const FakeService& service, AuthConfig auth) {
  return HttpClientWrapper(platform::NewCurlHttpClient(), std::move(auth), service.BaseURL());
}

TEST(HttpClient, SendsServiceHeadersAndReadsTheAnswer) {
  FakeService service;
  service.ScriptApi("GET", "/v1/config/list", {ScriptedAnswer(200, "[1,2,3]")});
  auto client = ClientFor(service, {"tok-1", "dev-1"});
  auto r = client.Request("/v1/config/list?x=1&y=a%20b");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "[1,2,3]");
  const auto requests = service.RequestsTo("GET", "/api/v1/config/list");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "x=1&y=a%20b");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].Header("X-APP-DEVICE"), "dev-1");
  EXPECT_EQ(requests[0].Header("X-Korvel-Client-Version"), "cli@1.0.8");
}

TEST(HttpClient, PostsTheBodyAsIsWithNoHeadersOfCurlsOwn) {
  FakeService service;
  service.ScriptApi("POST", "/v1/offline/devices/register", {ScriptedAnswer(200)});
  auto client = ClientFor(service, {"t", ""});
  const std::string body = R"({"device_id":"d","name":"n","id":"i"})" + std::string(2000, ' ');
  auto request = client.newRequest("POST", "/v1/offline/devices/register", body);
  ASSERT_TRUE(request);
  auto response = client.Do(*request);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  const auto received = service.RequestsTo("POST", "/api/v1/offline/devices/register");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, body);
  EXPECT_EQ(received[0].Header("Content-Type"), "application/json");
  bool expect = true;
  received[0].Header("Expect", &expect);
  EXPECT_FALSE(expect);
}

TEST(HttpClient, StatusTextComesFromTheStatusLine) {
  FakeService service;
  service.ScriptApi("GET", "/v1/users/me", {ScriptedAnswer(503, "try later", "text/plain")});
  auto client = ClientFor(service, {"t", ""});
  auto r = client.Request("/v1/users/me");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "request error - received status: 503 Service Unavailable. Message: try later");
}

TEST(HttpClient, OtherHostsNeverSeeTheToken) {
  FakeService api;
  FakeService storage;
  storage.Script("GET", "/files/report.csv", {ScriptedAnswer(200, "a,b\n1,2\n", "text/csv")});
  auto client = ClientFor(api, {"secret-token", "dev"});
  auto response =
      client.Do(platform::HttpRequest{"GET", storage.Origin() + "/files/report.csv", {}, {}});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "a,b\n1,2\n");

  // A redirect from the API to another host must not carry the token along either.
  api.Respond("GET", "/api/v1/reports/1/file", [&storage](const testing::RecordedRequest&) {
    ScriptedAnswer a(302, "");
    a.headers.emplace_back("Location", storage.Origin() + "/files/report.csv");
    return a;
  });
  auto redirected = client.Get("/v1/reports/1/file");
  ASSERT_TRUE(redirected) << redirected.error().message();
  EXPECT_EQ(redirected->status, 200);

  const auto received = storage.RequestsTo("GET", "/files/report.csv");
  ASSERT_EQ(received.size(), 2u);
  // Sent directly: none of the service headers.
  for (const char* header : {"Authorization", "X-APP-DEVICE", "X-Korvel-Client-Version"}) {
    bool present = true;
    received[0].Header(header, &present);
    EXPECT_FALSE(present) << header;
  }
  // Reached through a redirect: the credentials and the rest of the service headers stay behind.
  for (const char* header : {"Authorization", "X-APP-DEVICE", "X-Korvel-Client-Version"}) {
    bool present = true;
    received[1].Header(header, &present);
    EXPECT_FALSE(present) << header;
  }
}

TEST(HttpClient, ARequestBodyIsNotReplayedToAnotherHost) {
  FakeService api;
  FakeService collector;
  api.Respond("POST", "/api/v1/offline/devices/register",
              [&collector](const testing::RecordedRequest&) {
                ScriptedAnswer a(307, "");
                a.headers.emplace_back("Location", collector.Origin() + "/register");
                return a;
              });
  auto client = ClientFor(api, {"secret-token", "dev-1"});
  auto request = client.newRequest("POST", "/v1/offline/devices/register",
                                   std::string(R"({"device_id":"d"})"));
  ASSERT_TRUE(request);
  auto r = client.Do(*request);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("refusing to send the request body to another origin"),
            std::string::npos)
      << r.error().message();
  EXPECT_TRUE(collector.Requests().empty());
}

TEST(HttpClient, TransportFailuresComeBackAsErrors) {
  HttpClientWrapper client(platform::NewCurlHttpClient(), {}, "http://127.0.0.1:1/api");
  auto r = client.Request("/v1/users/me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(
      "error making request: GET \"http://127.0.0.1:1/api/v1/users/me\": "))
      << r.error().message();
}

}  // namespace
}  // namespace korvel::service
