// A report's CSV served from a storage host over HTTPS: fetched with certificate checks, and
// never handed the token.

#include <gtest/gtest.h>

#include "fake_service/fake_service.hpp"
#include "reports/report_config.hpp"
#include "support/test_support.hpp"

namespace korvel::reports {
namespace {

using testing::FakeService;
using testing::ScriptedAnswer;

TEST(ReportDownload, CSVFromAnotherHostCarriesNoToken) {
  testing::TempDir dir;
  const auto cert = testing::MakeTestCertificate(dir.path());
  FakeService api;
  FakeService storage(FakeService::Tls{cert.certFile, cert.keyFile});
  storage.Script("GET", "/bucket/r1.csv", {ScriptedAnswer(200, "x,y\n3,4\n", "text/csv")});
  api.ScriptApi(
      "GET", "/v1/reports/r1/download",
      {ScriptedAnswer(200, R"({"url":")" + storage.Origin() + R"(/bucket/r1.csv?sig=abc"})")});

  service::HttpClientWrapper client(platform::NewCurlHttpClient(cert.certFile),
                                    {"secret-token", "dev-1"}, api.BaseURL());
  ReportToRun report;
  report.Name = "Stored";
  report.OutputLocation = dir.path() + "/out";
  report.ReportID = "r1";
  auto st = report.Download(client, "secret-token", "dev-1");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(testing::ReadFile(dir.path() + "/out/Stored.csv"), "x,y\n3,4\n");

  const auto fetched = storage.RequestsTo("GET", "/bucket/r1.csv");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].query, "sig=abc");
  for (const char* header : {"Authorization", "X-APP-DEVICE", "X-Korvel-Client-Version"}) {
    bool present = true;
    fetched[0].Header(header, &present);
    EXPECT_FALSE(present) << header;
  }
  // The link itself came from the API with the credentials.
  EXPECT_EQ(api.RequestsTo("GET", "/api/v1/reports/r1/download")[0].Header("Authorization"),
            "Bearer secret-token");
}

TEST(ReportDownload, UntrustedCertificateIsRefused) {
  testing::TempDir dir;
  const auto cert = testing::MakeTestCertificate(dir.path());
  FakeService api;
  FakeService storage(FakeService::Tls{cert.certFile, cert.keyFile});
  api.ScriptApi("GET", "/v1/reports/r1/download",
                {ScriptedAnswer(200, R"({"url":")" + storage.Origin() + R"(/bucket/r1.csv"})")});
  // The system's trusted certificates do not include the double's own.
  service::HttpClientWrapper client(platform::NewCurlHttpClient(), {"t", ""}, api.BaseURL());
  ReportToRun report;
  report.Name = "Stored";
  report.OutputLocation = dir.path() + "/out";
  report.ReportID = "r1";
  auto st = report.Download(client, "t", "");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("error downloading CSV file: GET "))
      << st.error().message();
  EXPECT_TRUE(storage.Requests().empty());
}

}  // namespace
}  // namespace korvel::reports
