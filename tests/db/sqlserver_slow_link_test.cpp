// SQL Server behind a slow or distant link, through the real FreeTDS driver: a proxy between
// the driver and the TDS stand-in passes a few hundred kilobytes a second, or goes silent. Each
// chunk of rows and each long text has the whole budget of its step, so a link that keeps
// moving is never cut however long the whole step takes, while a silent one still ends at its
// deadline and grace.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/odbc/odbc.hpp"
#include "db/sqlserver/backend.hpp"
#include "support/sqlserver_standin.hpp"
#include "support/tcp_proxy.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using db::TextRef;
using db::Value;
using tds::Reply;
using Clock = std::chrono::steady_clock;

constexpr auto kGrace = 1s;

class SqlServerSlowLink : public StandInTest {
 protected:
  // A handle whose connection goes through `proxy`, with a short grace for a cancel.
  std::unique_ptr<db::Database> Through(const TcpProxy& proxy) {
    auto settings = Settings();
    settings.Port = proxy.Port();
    const db::SQLServerConnectionState state(settings, store_);
    db::odbc::ConnectOptions options;
    options.freetdsConfig = *state.FreeTDSConfig();
    options.sessionSetup = db::kSqlServerSessionSetup;
    options.cancelGrace = kGrace;
    return db::odbc::Open(state.ConnectionString(state.Driver()), options);
  }
};

// Rows of two 100-character texts, about 450 bytes each on the wire: a chunk of 1,000 rows
// takes about a second at 400 KB/s, five chunks five seconds, against a budget of three.
TEST_F(SqlServerSlowLink, ChunksOfRowsEachHaveTheWholeBudget) {
  TcpProxy proxy(server_.Port());
  auto db = Through(proxy);
  ASSERT_TRUE(db->Ping(db::DeadlineIn(10s)));
  proxy.SetRate(400 * 1024);
  const std::string text(100, 'x');
  const auto start = Clock::now();
  auto tx = db->Begin(db::DeadlineIn(3s));
  ASSERT_TRUE(tx);
  auto bulk = (*tx)->BeginBulkInsert("dbo.t", {"a", "b"});
  ASSERT_TRUE(bulk);
  for (int i = 0; i < 5000; ++i) {
    auto sent = (*bulk)->Send({Value{TextRef{text}}, Value{TextRef{text}}});
    ASSERT_TRUE(sent) << sent.error().message();
  }
  auto stored = (*bulk)->Complete();
  ASSERT_TRUE(stored) << stored.error().message() << "\n" << Transcript();
  EXPECT_EQ(*stored, 5000);
  EXPECT_GT(Clock::now() - start, 3s + kGrace) << "the link was not slow enough to show it";
  ASSERT_TRUE((*tx)->Commit());
}

// A server that takes its time over each chunk (a busy server, a slow disk): every chunk has
// the whole budget, however many came before it.
TEST_F(SqlServerSlowLink, EachChunkHasTheWholeBudgetForTheServersWork) {
  server_.Respond([](const tds::Request& r) -> std::optional<Reply> {
    if (!r.text.starts_with("INSERT INTO dbo.t (a) VALUES")) return std::nullopt;
    Reply slow = Reply::Done(1000);
    slow.delay = 2s;
    return slow;
  });
  TcpProxy proxy(server_.Port());
  auto db = Through(proxy);
  auto tx = db->Begin(db::DeadlineIn(3s));
  ASSERT_TRUE(tx);
  auto bulk = (*tx)->BeginBulkInsert("dbo.t", {"a"});
  ASSERT_TRUE(bulk);
  const auto start = Clock::now();
  for (int64_t i = 0; i < 4000; ++i) {
    auto sent = (*bulk)->Send({Value{i}});
    ASSERT_TRUE(sent) << sent.error().message() << "\n" << Transcript();
  }
  auto stored = (*bulk)->Complete();
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_GT(Clock::now() - start, 3s + kGrace);
}

// One statement carrying a long text (a part of a large answer): it goes on as long as its
// bytes keep moving, and once they stop a grace past its deadline, its connection is closed.
TEST_F(SqlServerSlowLink, ALongTextGoesOnWhileItMovesAndEndsWhenItStops) {
  const std::string text(1'500'000, 'x');  // 3 MB of UTF-16: about 6 s at 512 KB/s
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> silentAfter;
  };
  for (const Case& c : {Case{"moving", std::nullopt}, Case{"silent after 4 s", 4000ms}}) {
    SCOPED_TRACE(c.name);
    TcpProxy proxy(server_.Port());
    auto db = Through(proxy);
    ASSERT_TRUE(db->Ping(db::DeadlineIn(10s)));
    proxy.SetRate(512 * 1024);
    std::thread hold;
    if (c.silentAfter) {
      hold = std::thread([&proxy, after = *c.silentAfter] {
        std::this_thread::sleep_for(after);
        proxy.Hold();
      });
    }
    const auto start = Clock::now();
    auto tx = db->Begin(db::DeadlineIn(2s));
    ASSERT_TRUE(tx);
    auto run = (*tx)->Exec("INSERT INTO t (payload_json) VALUES (@p1)", {Value{TextRef{text}}});
    const auto took = Clock::now() - start;
    if (hold.joinable()) hold.join();
    if (!c.silentAfter) {
      ASSERT_TRUE(run) << run.error().message();
      EXPECT_GT(took, 2s + kGrace) << "the link was not slow enough to show it";
      continue;
    }
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().Is(db::ConnectionLost())) << run.error().message();
    // Silent from 4 s: found silent at the next look, at most two graces later.
    EXPECT_LT(took, *c.silentAfter + 2 * kGrace + 1s) << run.error().message();
    proxy.Release();
  }
}

// A link that goes silent in the middle of many chunks: the chunk under way ends at its own
// deadline and grace.
TEST_F(SqlServerSlowLink, ASilentLinkStillEndsAtTheChunksDeadline) {
  TcpProxy proxy(server_.Port());
  auto db = Through(proxy);
  ASSERT_TRUE(db->Ping(db::DeadlineIn(10s)));
  proxy.SetRate(400 * 1024);
  const std::string text(100, 'x');
  auto tx = db->Begin(db::DeadlineIn(2s));
  ASSERT_TRUE(tx);
  auto bulk = (*tx)->BeginBulkInsert("dbo.t", {"a", "b"});
  ASSERT_TRUE(bulk);
  std::optional<Error> failed;
  std::optional<Clock::time_point> heldAt;
  for (int i = 0; i < 10000 && !failed; ++i) {
    if (i == 3000) {
      proxy.Hold();
      heldAt = Clock::now();
    }
    if (auto sent = (*bulk)->Send({Value{TextRef{text}}, Value{TextRef{text}}}); !sent)
      failed = sent.error();
  }
  if (!failed) failed = (*bulk)->Complete().error();
  const auto took = Clock::now() - *heldAt;
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->Is(db::ConnectionLost()) || failed->Is(db::DeadlinePassed()))
      << failed->message();
  EXPECT_LT(took, 2s + 2 * kGrace + 1s) << failed->message();
  proxy.Release();
}

}  // namespace
}  // namespace korvel::testing
