// Which limit a transfer that ran out of time ran into, from how far it got.
#include "market/timeouts.h"

#include <gtest/gtest.h>

#include "market/messages.h"

namespace marrowfen::market {
namespace {

struct TimeoutCase {
  const char* name;
  ExchangeProgress progress;
  TransportFailure expected;
};

TEST(TimeoutTest, OnlyAConnectionNeverEstablishedIsAConnectTimeout) {
  const TimeoutCase cases[] = {
      // libcurl gives a kept connection a connect time of 0.
      {"reply stalled on a kept connection", {0, 85, 412}, TransportFailure::kTimeout},
      {"reply stalled on a fresh connection", {950, 1020, 412}, TransportFailure::kTimeout},
      {"never connected", {0, 0, 0}, TransportFailure::kConnectTimeout},
      {"TCP connected, TLS handshake never ended", {900, 0, 0}, TransportFailure::kConnectTimeout},
  };
  for (const auto& c : cases) EXPECT_EQ(timeout_failure(c.progress), c.expected) << c.name;
}

TEST(TimeoutTest, EachLimitIsNamedWithItsOwnSeconds) {
  const TransportLimits limits{std::chrono::milliseconds{10'000},
                               std::chrono::milliseconds{30'000}};
  EXPECT_EQ(reason_transport(TransportFailure::kTimeout, "", "h", limits),
            "サーバー (h) から 30 秒以内に応答がありません");
  EXPECT_EQ(reason_transport(TransportFailure::kConnectTimeout, "", "h", limits),
            "サーバー (h) に 10 秒以内に接続できません");
}

}  // namespace
}  // namespace marrowfen::market
