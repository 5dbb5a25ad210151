#include "service/api_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "reports/request.hpp"

namespace korvel::service {
namespace {

// Records what would go on the wire and answers from a fixed response.
class RecordingTransport final : public platform::HttpClientImp {
 public:
  explicit RecordingTransport(std::vector<platform::HttpRequest>* sent,
                              platform::HttpResponse answer)
      : sent_(sent), answer_(std::move(answer)) {}
  Result<platform::HttpResponse> Do(const platform::HttpRequest& request) override {
    sent_->push_back(request);
    return answer_;
  }

 private:
  std::vector<platform::HttpRequest>* sent_;
  platform::HttpResponse answer_;
};

const std::string kBase = "https://api.korvel.test/api";

HttpClientWrapper Client(std::vector<platform::HttpRequest>* sent, AuthConfig auth,
                         platform::HttpResponse answer = {200, "OK", {}, "{}"},
                         std::string base = kBase) {
  return HttpClientWrapper(std::make_unique<RecordingTransport>(sent, std::move(answer)),
                           std::move(auth), std::move(base));
}

TEST(ApiClient, CompletesPathsAndStampsServiceHeaders) {
  std::vector<platform::HttpRequest> sent;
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
      {"https://storage.example.com/r/1.csv?sig=x", kBase,
       "https://storage.example.com/r/1.csv?sig=x", false},
      // "http" that is not "https" is a path under the API root.
      {"http://evil.example.com/x", kBase, kBase + "http://evil.example.com/x", true},
      {"/v1/config/list", kBase + "/", kBase + "//v1/config/list", true},
      {"https://api.korvel.test/api/v1/reports/7", kBase,
       "https://api.korvel.test/api/v1/reports/7", true},
  };
  for (const auto& c : cases) {
    std::vector<platform::HttpRequest> sent;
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
  std::vector<platform::HttpRequest> sent;
  auto anonymous = Client(&sent, {"", "dev"});
  auto post = anonymous.newRequest("POST", "/v1/offline/devices/register");
  ASSERT_TRUE(post);
  ASSERT_TRUE(anonymous.Do(*post));
  EXPECT_EQ(sent[0].Header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].Header("X-APP-DEVICE"), std::nullopt);        // a device only goes with a token
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");  // even without a body

  auto tokenOnly = Client(&sent, {"tok", ""});
  ASSERT_TRUE(tokenOnly.Get("/v1/users/me"));
  EXPECT_EQ(sent[1].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[1].Header("X-APP-DEVICE"), std::nullopt);
}

TEST(ApiClient, RequestTurnsOtherStatusesIntoErrors) {
  std::vector<platform::HttpRequest> sent;
  auto empty = Client(&sent, {}, {200, "OK", {}, ""});
  auto ok = empty.Request("/v1/users/me");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "");

  for (const auto& [status, reason] :
       {std::pair{500, "Internal Server Error"}, {201, "Created"}, {204, "No Content"}}) {
    auto client = Client(&sent, {}, {status, reason, {}, "detail text"});
    auto r = client.Request("/v1/users/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "request error - received status: " + std::to_string(status) +
                                       " " + reason + ". Message: detail text");
  }
}

TEST(ApiClient, DoCompletesRequestsWithoutAHost) {
  std::vector<platform::HttpRequest> sent;
  auto client = Client(&sent, {"tok", ""});
  auto request = reports::newRequest("GET", "/v1/reports/42", std::nullopt, "tok", "");
  ASSERT_TRUE(request);
  ASSERT_TRUE(client.Do(*request));
  EXPECT_EQ(sent[0].url, kBase + "/v1/reports/42");
  EXPECT_EQ(sent[0].Header("X-Korvel-Client-Version"), "cli@1.0.8");
}

TEST(ApiClient, MalformedAddressesAreRefusedBeforeSending) {
  std::vector<platform::HttpRequest> sent;
  auto client = Client(&sent, {"tok", ""});
  auto r = client.Get("https://api.korvel.test/api/v1/%zz");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("unable to make GET request. parse "))
      << r.error().message();
  EXPECT_TRUE(sent.empty());
}

// Answers from a queue, one per exchange; the last one repeats.
class ScriptedTransport final : public platform::HttpClientImp {
 public:
  ScriptedTransport(std::vector<platform::HttpRequest>* sent,
                    std::vector<platform::HttpResponse> answers)
      : sent_(sent), answers_(std::move(answers)) {}
  Result<platform::HttpResponse> Do(const platform::HttpRequest& request) override {
    sent_->push_back(request);
    const size_t i = std::min(next_++, answers_.size() - 1);
    return answers_[i];
  }

 private:
  std::vector<platform::HttpRequest>* sent_;
  std::vector<platform::HttpResponse> answers_;
  size_t next_ = 0;
};

platform::HttpResponse RedirectTo(int status, std::string location) {
  return platform::HttpResponse{status, "Redirect", {{"Location", std::move(location)}}, ""};
}

const std::string kToken = "tok-0123456789";
const std::string kDevice = "dev-abcdef";

bool HasServiceHeaders(const platform::HttpRequest& r) {
  return r.Header("Authorization") || r.Header("X-APP-DEVICE") ||
         r.Header("X-Korvel-Client-Version");
}

TEST(ApiClient, ServiceHeadersOnlyUnderTheAPIRoot) {
  struct Case {
    std::string url;
    bool serviceHeaders;
  };
  const Case cases[] = {
      {kBase + "/v1/users/me", true},
      {"https://API.Korvel.test:443/api/v1/users/me", true},  // the same origin, written otherwise
      // The API root inside another address is not the API root.
      {"https://other.example/x.csv?callback=" + kBase + "/v1/reports", false},
      {"https://other.example/" + kBase, false},
      {"https://api.korvel.test.other.example/api/v1", false},
      {"https://api.korvel.test@other.example/api/v1", false},
      {"https://api.korvel.test:8443/api/v1", false},          // another port
      {"https://api.korvel.test/elsewhere/v1", false},         // outside the root's path
      {"https://api.korvel.test/api/../elsewhere/v1", false},  // only looks inside it
  };
  for (const auto& c : cases) {
    std::vector<platform::HttpRequest> sent;
    auto client = Client(&sent, {kToken, kDevice});
    ASSERT_TRUE(client.Get(c.url)) << c.url;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(HasServiceHeaders(sent[0]), c.serviceHeaders) << c.url;
  }
  // A plain http root is compared as it is: https on the same host is another origin.
  std::vector<platform::HttpRequest> sent;
  auto plain = Client(&sent, {kToken, kDevice}, {200, "OK", {}, ""}, "http://127.0.0.1:8080/api");
  ASSERT_TRUE(plain.Do(platform::HttpRequest{"GET", "https://127.0.0.1:8080/api/v1", {}, {}}));
  EXPECT_FALSE(HasServiceHeaders(sent[0]));
}

TEST(ApiClient, RedirectsDecidePerHopWhatGoesAlong) {
  struct Case {
    std::string name;
    std::string method;
    std::optional<std::string> body;
    std::vector<platform::HttpResponse> answers;
    // What each hop carried: (address, service headers, method, body).
    std::vector<std::tuple<std::string, bool, std::string, std::optional<std::string>>> hops;
    std::string error;  // the failure, or "" when the last answer comes back
  };
  const std::string storage = "https://storage.example/r/1.csv";
  const std::string reg = kBase + "/v1/offline/devices/register";
  const Case cases[] = {
      {"to another host: no service headers",
       "GET",
       std::nullopt,
       {RedirectTo(302, storage), {200, "OK", {}, "csv"}},
       {{kBase + "/v1/reports/1/download", true, "GET", std::nullopt},
        {storage, false, "GET", std::nullopt}},
       ""},
      {"within the API: headers stay, relative location resolved",
       "GET",
       std::nullopt,
       {RedirectTo(301, "../../v2/users/me"), {200, "OK", {}, ""}},
       {{kBase + "/v1/users/me", true, "GET", std::nullopt},
        {kBase + "/v2/users/me", true, "GET", std::nullopt}},
       ""},
      {"307 within the origin replays the body",
       "POST",
       "{\"id\":1}",
       {RedirectTo(307, "/api/v2/offline/devices/register"), {200, "OK", {}, ""}},
       {{reg, true, "POST", "{\"id\":1}"},
        {kBase + "/v2/offline/devices/register", true, "POST", "{\"id\":1}"}},
       ""},
      {"307 to another origin would replay the body there",
       "POST",
       "{\"id\":1}",
       {RedirectTo(307, "https://collector.example/register")},
       {{reg, true, "POST", "{\"id\":1}"}},
       "POST \"" + reg +
           "\": refusing to send the request body to another origin "
           "(\"https://collector.example/register\") on a redirect"},
      {"303 after a POST goes on as a GET without the body",
       "POST",
       "{\"id\":1}",
       {RedirectTo(303, "https://collector.example/done"), {200, "OK", {}, ""}},
       {{reg, true, "POST", "{\"id\":1}"},
        {"https://collector.example/done", false, "GET", std::nullopt}},
       ""},
      {"https to http is refused",
       "GET",
       std::nullopt,
       {RedirectTo(302, "http://api.korvel.test/api/v1/users/me")},
       {{kBase + "/v1/users/me", true, "GET", std::nullopt}},
       "GET \"" + kBase +
           "/v1/users/me\": refusing a redirect from https to http "
           "(\"http://api.korvel.test/api/v1/users/me\")"},
      {"a redirect without a location is the answer",
       "GET",
       std::nullopt,
       {{302, "Found", {}, "moved"}},
       {{kBase + "/v1/users/me", true, "GET", std::nullopt}},
       ""},
  };
  for (const auto& c : cases) {
    std::vector<platform::HttpRequest> sent;
    HttpClientWrapper client(std::make_unique<ScriptedTransport>(&sent, c.answers),
                             {kToken, kDevice}, kBase);
    auto request = client.newRequest(c.method, std::get<0>(c.hops[0]).substr(kBase.size()), c.body);
    ASSERT_TRUE(request) << c.name;
    auto r = client.Do(*request);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(r->status, c.answers.back().status) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    ASSERT_EQ(sent.size(), c.hops.size()) << c.name;
    for (size_t i = 0; i < sent.size(); ++i) {
      const auto& [url, headers, method, body] = c.hops[i];
      EXPECT_EQ(sent[i].url, url) << c.name << " hop " << i;
      EXPECT_EQ(HasServiceHeaders(sent[i]), headers) << c.name << " hop " << i;
      EXPECT_EQ(sent[i].method, method) << c.name << " hop " << i;
      EXPECT_EQ(sent[i].body, body) << c.name << " hop " << i;
      EXPECT_EQ(sent[i].Header("Content-Type").has_value(), body.has_value() || method == "POST")
          << c.name << " hop " << i;
      EXPECT_LE(sent[i].timeout, platform::kRequestTimeout);
    }
  }
}

TEST(ApiClient, RedirectsEndAfterTen) {
  std::vector<platform::HttpRequest> sent;
  HttpClientWrapper client(
      std::make_unique<ScriptedTransport>(&sent, std::vector{RedirectTo(302, "/api/loop")}),
      {kToken, kDevice}, kBase);
  auto r = client.Get("/loop");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "GET \"" + kBase + "/loop\": stopped after 10 redirects");
  EXPECT_EQ(sent.size(), 11u);
}

TEST(ApiClient, ControlCharactersNeverReachAHeader) {
  for (const std::string& bad :
       {std::string("tok\r\nX-Injected: 1"), std::string("tok\0cut", 7), std::string("tok\x1b")}) {
    std::vector<platform::HttpRequest> sent;
    auto client = Client(&sent, {bad, ""});
    auto r = client.Get("/v1/users/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "header \"Authorization\" must not contain control characters")
        << r.error().message();
    EXPECT_TRUE(sent.empty());
  }
}

TEST(ApiClient, AnswerTextIsRedactedAndCut) {
  std::vector<platform::HttpRequest> sent;
  auto client = Client(&sent, {"tok/0123+456789", kDevice});
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"echo: Authorization: Bearer tok/0123+456789, X-APP-DEVICE: dev-abcdef",
       "echo: Authorization: Bearer [REDACTED], X-APP-DEVICE: [REDACTED]"},
      {R"({"auth":"Bearer tok\/0123+456789"})", R"({"auth":"Bearer [REDACTED]"})"},  // inside JSON
      {"GET /x?t=tok%2F0123%2B456789", "GET /x?t=[REDACTED]"},                       // in a query
      {"short tok/0123", "short tok/0123"},
      // A secret across the cut is taken out whole.
      {std::string(4090, 'a') + "tok/0123+456789" + std::string(100, 'b'),
       std::string(4090, 'a') + "[REDACTED]... (cut; the answer has 4205 bytes)"},
      // The cut falls between characters, never inside one.
      {std::string(4095, 'a') + "é" + std::string(10, 'b'),
       std::string(4095, 'a') + "... (cut; the answer has 4107 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.AnswerText(c.body), c.want);
  const std::string huge(30u << 20, 'x');
  EXPECT_EQ(client.AnswerText(huge),
            std::string(4096, 'x') + "... (cut; the answer has 31457280 bytes)");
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
