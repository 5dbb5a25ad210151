#include "service/api_client.hpp"

#include <gtest/gtest.h>

#include "reports/request.hpp"

namespace korvel::service {
namespace {

// Records what would go on the wire and answers from a fixed response.
class RecordingTransport final : public HttpClientImp {
 public:
  explicit RecordingTransport(std::vector<HttpRequest>* sent, HttpResponse answer)
      : sent_(sent), answer_(std::move(answer)) {}
  Result<HttpResponse> Do(const HttpRequest& request) override {
    sent_->push_back(request);
    return answer_;
  }

 private:
  std::vector<HttpRequest>* sent_;
  HttpResponse answer_;
};

const std::string kBase = "https://api.korvel.test/api";

HttpClientWrapper Client(std::vector<HttpRequest>* sent, AuthConfig auth,
                         HttpResponse answer = {200, "OK", {}, "{}"}, std::string base = kBase) {
  return HttpClientWrapper(std::make_unique<RecordingTransport>(sent, std::move(answer)),
                           std::move(auth), std::move(base));
}

TEST(ApiClient, CompletesPathsAndStampsServiceHeaders) {
  std::vector<HttpRequest> sent;
  auto client = Client(&sent, {"tok", "dev"});
  ASSERT_TRUE(client.Get("/v1/users/me"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, kBase + "/v1/users/me");
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].Header("X-APP-DEVICE"), "dev");
  EXPECT_EQ(sent[0].Header("X-Korvel-Client-Version"), "cli@1.0.8");
  EXPECT_EQ(sent[0].Header("Content-Type"), std::nullopt);
}

TEST(ApiClient, AddressRules) {
  struct Case {
    std::string url;
    std::string base;
    std::string want;
    bool serviceHeaders;
  };
  const Case cases[] = {
      // A download link on a storage host never carries the token.
      {"https://storage.example.com/r/1.csv?sig=x", kBase, "https://storage.example.com/r/1.csv?sig=x", false},
      // "http" that is not "https" is a path under the API root.
      {"http://evil.example.com/x", kBase, kBase + "http://evil.example.com/x", true},
      {"/v1/config/list", kBase + "/", kBase + "//v1/config/list", true},
      {"https://api.korvel.test/api/v1/reports/7", kBase, "https://api.korvel.test/api/v1/reports/7", true},
  };
  for (const auto& c : cases) {
    std::vector<HttpRequest> sent;
    auto client = Client(&sent, {"tok", "dev"}, {200, "OK", {}, ""}, c.base);
    ASSERT_TRUE(client.Get(c.url)) << c.url;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, c.want);
    EXPECT_EQ(sent[0].Header("Authorization").has_value(), c.serviceHeaders) << c.url;
    EXPECT_EQ(sent[0].Header("X-APP-DEVICE").has_value(), c.serviceHeaders) << c.url;
    EXPECT_EQ(sent[0].Header("X-Korvel-Client-Version").has_value(), c.serviceHeaders) << c.url;
  }
}

TEST(ApiClient, HeadersFollowTheCredentialsAndMethod) {
  std::vector<HttpRequest> sent;
  auto anonymous = Client(&sent, {"", "dev"});
  auto post = anonymous.newRequest("POST", "/v1/offline/devices/register");
  ASSERT_TRUE(post);
  ASSERT_TRUE(anonymous.Do(*post));
  EXPECT_EQ(sent[0].Header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].Header("X-APP-DEVICE"), std::nullopt);  // a device only goes with a token
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");  // even without a body

  auto tokenOnly = Client(&sent, {"tok", ""});
  ASSERT_TRUE(tokenOnly.Get("/v1/users/me"));
  EXPECT_EQ(sent[1].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[1].Header("X-APP-DEVICE"), std::nullopt);
}

TEST(ApiClient, RequestTurnsOtherStatusesIntoErrors) {
  std::vector<HttpRequest> sent;
  auto empty = Client(&sent, {}, {200, "OK", {}, ""});
  auto ok = empty.Request("/v1/users/me");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "");

  for (const auto& [status, reason] : {std::pair{500, "Internal Server Error"}, {201, "Created"}, {204, "No Content"}}) {
    auto client = Client(&sent, {}, {status, reason, {}, "detail text"});
    auto r = client.Request("/v1/users/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "request error - received status: " + std::to_string(status) + " " +
                                       reason + ". Message: detail text");
  }
}

TEST(ApiClient, DoCompletesRequestsWithoutAHost) {
  std::vector<HttpRequest> sent;
  auto client = Client(&sent, {"tok", ""});
  auto request = reports::newRequest("GET", "/v1/reports/42", std::nullopt, "tok", "");
  ASSERT_TRUE(request);
  ASSERT_TRUE(client.Do(*request));
  EXPECT_EQ(sent[0].url, kBase + "/v1/reports/42");
  EXPECT_EQ(sent[0].Header("X-Korvel-Client-Version"), "cli@1.0.8");
}

TEST(ApiClient, MalformedAddressesAreRefusedBeforeSending) {
  std::vector<HttpRequest> sent;
  auto client = Client(&sent, {"tok", ""});
  auto r = client.Get("https://api.korvel.test/api/v1/%zz");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("unable to make GET request. parse ")) << r.error().message();
  EXPECT_TRUE(sent.empty());
}

TEST(ReportRequest, AlwaysCarriesABearerHeader) {
  auto r = reports::newRequest("GET", "/v1/reports/1", std::nullopt, "", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "/v1/reports/1");
  EXPECT_EQ(r->Header("Authorization"), "Bearer ");
  EXPECT_EQ(r->Header("X-APP-DEVICE"), std::nullopt);
  EXPECT_EQ(r->Header("Content-Type"), std::nullopt);

  auto post = reports::newRequest("POST", "/v1/reports", std::string("{}"), "t", "d");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->Header("Authorization"), "Bearer t");
  EXPECT_EQ(post->Header("X-APP-DEVICE"), "d");
  EXPECT_EQ(post->Header("Content-Type"), "application/json");
}

}  // namespace
}  // namespace korvel::service
