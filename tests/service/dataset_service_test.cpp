// The service double serving generated data sets, and answers sent slowly or cut short, as
// the program's own pull fetch sees them over real HTTP.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"
#include "pull/pull.hpp"
#include "support/whole_answer.hpp"

namespace korvel::testing {
namespace {

constexpr size_t kInMemory = size_t{64} << 20;

const std::string kPullPath = std::string(FakeService::kApiPrefix) + kSyncPullApiPath;

service::HttpClientWrapper Client(const FakeService& service, std::string token = "tok") {
  return service::HttpClientWrapper(platform::NewCurlHttpClient(), {std::move(token), "dev-1"},
                                    service.BaseURL());
}

TEST(DatasetService, ServesTheFirstPullThenTheSecondThenNoChanges) {
  FakeService service;
  const Dataset dataset({.records = 300, .seed = 4, .faults = {}});
  ServeDataset(service, dataset, {.token = "tok", .secondPull = true});
  auto client = Client(service);

  // Kept in a temporary file past 4 KiB, as a first pull of a whole data set is.
  auto first = pull::FetchSyncPull(client, 0, 4096);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->answer->Body().InMemory());
  EXPECT_EQ(KeptBody(*first->answer), dataset.FirstPull());
  EXPECT_EQ(first->timestamp, dataset.FirstTimestamp());
  EXPECT_EQ(first->classifications.size(), 18u);

  auto second = pull::FetchSyncPull(client, first->timestamp, kInMemory);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(KeptBody(*second->answer), dataset.SecondPull());
  EXPECT_EQ(second->timestamp, dataset.SecondTimestamp());

  auto none = pull::FetchSyncPull(client, second->timestamp, kInMemory);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(RecordsIn(*none->answer), 0u);
  EXPECT_EQ(none->timestamp, dataset.SecondTimestamp());

  auto other = Client(service, "other");
  auto refused = pull::FetchSyncPull(other, 0, kInMemory);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("401"), std::string::npos) << refused.error().message();

  // Without the second pull, the first pull's checkpoint finds nothing new.
  FakeService firstOnly;
  ServeDataset(firstOnly, dataset, {.token = "", .secondPull = false});
  auto client2 = Client(firstOnly);
  auto unchanged = pull::FetchSyncPull(client2, dataset.FirstTimestamp(), kInMemory);
  ASSERT_TRUE(unchanged) << unchanged.error().message();
  EXPECT_EQ(RecordsIn(*unchanged->answer), 0u);
}

TEST(Delivery, CutAnswersFailAndPacedAnswersArriveWhole) {
  FakeService service;
  const Dataset dataset({.records = 400, .seed = 2, .faults = {}});
  ServeDataset(service, dataset, {.token = "", .secondPull = false});
  const std::string body = dataset.FirstPull();
  auto client = Client(service);

  service.SetDelivery("GET", kPullPath, Delivery::CutAfter(1000));
  auto cut = pull::FetchSyncPull(client, 0, 4096);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message().starts_with("could not read sync pull response: "))
      << cut.error().message();

  // A scripted answer is cut the same way.
  service.ScriptApi("GET", "/v1/users/me", {{200, R"({"id":"u-1","name":"Demo User"})"}});
  service.SetDelivery("GET", "/api/v1/users/me", Delivery::CutAfter(5));
  EXPECT_FALSE(client.Request("/v1/users/me"));

  const size_t rate = body.size() * 4;  // a quarter of a second
  service.SetDelivery("GET", kPullPath, Delivery::Paced(rate));
  const auto start = std::chrono::steady_clock::now();
  auto paced = pull::FetchSyncPull(client, 0, 4096);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(paced) << paced.error().message();
  EXPECT_EQ(KeptBody(*paced->answer), body);
  EXPECT_GE(took, std::chrono::milliseconds(200));
}

TEST(Delivery, StoppingTheServiceEndsASlowAnswer) {
  auto service = std::make_unique<FakeService>();
  service->ScriptApi("GET", kSyncPullApiPath,
                     {{200, std::string(100000, ' ') + R"({"changes":{},"timestamp":5})"}});
  service->SetDelivery("GET", kPullPath, Delivery::Paced(1000));
  auto client = Client(*service);
  Result<pull::PullStash> result = Fail("not run");
  std::thread fetch([&] { result = pull::FetchSyncPull(client, 0, kInMemory); });
  for (int i = 0; i < 200 && service->RequestsTo("GET", kPullPath).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto start = std::chrono::steady_clock::now();
  service.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  fetch.join();
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace korvel::testing
