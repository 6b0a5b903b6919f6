// Connections broken under the client on purpose, over plain HTTP/1.1: the
// relay (tools/market_relay) between the client and the stand-in resets
// them. Reset once in the middle of a stream, while the stand-in holds
// replies back (so that the reset is certain to meet requests on their way,
// however fast the machine), every request is asked again on a fresh
// connection and every record comes out right, in order; reset every time,
// the request fails after its third try, naming the broken connection, and
// all its tries keep within its one time limit. (The same over TLS and
// HTTP/2: http2_test.cc.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client_helpers.h"
#include "standin_process.h"

namespace marrowfen::market::testing {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kBroken[] = "からの応答が途中で途切れました";

std::string sym(int i) { return "B" + std::to_string(i); }

json priced(int n) {
  json all = json::object();
  for (int i = 0; i < n; ++i) {
    all[sym(i)] = {{"modules", {{"price", {{"regularMarketPrice", i}}}}},
                   {"bars", {{"zone", "Asia/Tokyo"}, {"rows", json::array()}}}};
  }
  return all;
}

// The relay notes a reset just after making it, and the client may be told
// first: its count once it has reached `expected` (15 s at most, a bound
// that only catches a relay that never notes it). No more can come: the
// client's tries are over, and counted exactly.
int resets_settled(const Relay& relay, int expected) {
  const auto deadline = Clock::now() + 15s;
  while (relay.resets() < expected && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return relay.resets();
}

TEST(BrokenConnectionTest, AStreamWhoseConnectionsAreResetOnceEndsWithEveryRecordRight) {
  constexpr int kRecords = 60;
  for (const int in_flight : {0, 8, 1}) {
    SCOPED_TRACE(in_flight);
    // After 20 replies the stand-in holds the quote replies back; once it
    // holds as many as can be on their way at once (3 of the adaptive
    // window's 6 and of 8, the one of a window pinned at 1), the relay
    // resets every connection, and then the held replies go (into
    // connections that are no more).
    std::vector<std::string> args = StandIn::holding_args(20);
    args.insert(args.end(), {"--latency-ms", "20"});
    StandIn standin(priced(kRecords), args);
    Relay relay(standin.base(), standin.relay_args_resetting_when_held(in_flight == 1 ? 1 : 3));
    RecordingClient rc(relay.base(), {}, in_flight);
    std::vector<std::string> names;
    for (int i = 0; i < kRecords; ++i) names.push_back(sym(i));
    {
      const auto stream = rc.client.quotes(names);
      for (int i = 0; i < kRecords; ++i) {
        EXPECT_EQ(stream->next().at("regularMarketPrice"), QuoteField(double(i))) << i;
      }
    }
    EXPECT_GE(relay.resets(), 1);
    // With several on their way, some were cut off and asked again (by the
    // client, or by libcurl itself on a connection it had kept); within the
    // window all the same.
    const auto log = standin.requests();
    if (in_flight != 1) {
      const auto twice = std::count_if(log.begin(), log.end(), [&](const std::string& request) {
        return request.find("/quoteSummary/") != std::string::npos &&
               std::count(log.begin(), log.end(), request) > 1;
      });
      EXPECT_GE(twice, 1);
    }
    EXPECT_LE(rc.client.window().most_seated,
              in_flight == 0 ? RequestWindow::kMostOnHttp1 : in_flight);
    // The session survived the reset: set up once.
    EXPECT_EQ(log.front(), "GET /");
    EXPECT_EQ(std::count(log.begin(), log.end(), "GET /"), 1);
  }
}

enum class Ask { kQuote, kBars, kStream };

struct EveryTimeCase {
  std::string name;
  Ask ask;
};

TEST(BrokenConnectionTest, ARequestWhoseConnectionBreaksEveryTimeFailsAfterItsThirdTry) {
  const std::vector<EveryTimeCase> cases = {
      {"a quote (its session's cookie request first)", Ask::kQuote},
      {"daily bars", Ask::kBars},
      {"a stream's first record", Ask::kStream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No reply ever gets through: every connection is reset 300 ms after it
    // was opened, well before the stand-in answers.
    StandIn standin(priced(3), {"--latency-ms", "3000"});
    Relay relay(standin.base(), {"--reset-each-after-ms", "300"});
    RecordingClient rc(relay.base());
    const auto start = Clock::now();
    const std::string error = error_of([&] {
      switch (c.ask) {
        case Ask::kQuote:
          rc.client.quote("B0");
          break;
        case Ask::kBars:
          rc.client.daily_bars("B0", "7d", "1d");
          break;
        case Ask::kStream:
          rc.client.quotes({"B0", "B1", "B2"})->next();
          break;
      }
    });
    const auto took = Clock::now() - start;
    EXPECT_THAT(error, AllOf(HasSubstr("「B0」"), HasSubstr(kBroken)));
    // Three tries of 0.3 s, far within the request's limit of 30 s.
    EXPECT_LT(took, 10s);
    EXPECT_EQ(resets_settled(relay, 3), 3);
    EXPECT_EQ(rc.client.asked_again(), 2);
  }
}

// The tries after a break share the request's time limit: one that broke
// after 1.5 s of a 2 s limit has 0.5 s left, and reports the limit. With a
// limit of its own it would have lived to see its connection reset too (at
// 1.5 s) and been asked a third time: one reset and one retry say it had
// only what was left.
TEST(BrokenConnectionTest, TheTriesAfterABreakKeepToTheRequestsOneTimeLimit) {
#ifdef _WIN32
  // As in failures_test.cc: wine 8's WinHTTP ignores the receive timeout.
  GTEST_SKIP() << "wine's WinHTTP ignores the receive timeout";
#endif
  StandIn standin(priced(1), {"--latency-ms", "5000"});
  Relay relay(standin.base(), {"--reset-each-after-ms", "1500"});
  RecordingClient rc(relay.base(),
                     {std::chrono::milliseconds{2000}, std::chrono::milliseconds{2000}});
  const std::string error = error_of([&] { rc.client.daily_bars("B0", "7d", "1d"); });
  EXPECT_THAT(error, HasSubstr("2 秒以内に応答がありません"));
  EXPECT_EQ(resets_settled(relay, 1), 1);
  EXPECT_EQ(rc.client.asked_again(), 1);
}

// Refused on its first try, the service is out of reach: no second try.
TEST(BrokenConnectionTest, AConnectionRefusedOnTheFirstTryIsNotAskedAgain) {
  RecordingClient rc("http://127.0.0.1:" + std::to_string(closed_port()));
  EXPECT_THAT(error_of([&] { rc.client.quote("B0"); }), HasSubstr("に接続できません"));
  EXPECT_EQ(rc.client.asked_again(), 0);
}

}  // namespace
}  // namespace marrowfen::market::testing
