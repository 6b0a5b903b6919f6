#include "dispatch/rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/portfolio.h"

namespace marrowfen::testing {
namespace {

std::chrono::sys_seconds utc(int y, unsigned m, unsigned d, int hh) {
  return std::chrono::sys_days{ymd(y, m, d)} + std::chrono::hours{hh};
}

TEST(RoundRate, TiesGoToEvenOnTheExactBinaryValue) {
  const struct {
    double in, out;
  } cases[] = {
      {155.125, 155.12},  {155.375, 155.38}, {2.675, 2.67},  {0.125, 0.12},
      {149.8765, 149.88}, {155.0, 155.0},    {-1.005, -1.0}, {155.12499999, 155.12},
  };
  for (const auto& c : cases) EXPECT_EQ(round_rate(c.in), c.out) << c.in;
  EXPECT_THROW(round_rate(std::numeric_limits<double>::quiet_NaN()), Error);
  EXPECT_THROW(round_rate(std::numeric_limits<double>::infinity()), Error);
}

TEST(JstToday, IsTheDateAtUtcPlusNine) {
  EXPECT_EQ(jst_today(utc(2025, 6, 1, 20)), ymd(2025, 6, 2));  // Sunday 20:00 UTC
  EXPECT_EQ(jst_today(utc(2025, 6, 1, 14)), ymd(2025, 6, 1));
  EXPECT_EQ(jst_today(utc(2025, 6, 1, 15)), ymd(2025, 6, 2));
}

class RateLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Monday 2 June 2025 in Japan: the business day is Friday 30 May.
    w.clock.utc = utc(2025, 6, 1, 20);
    w.market.records["USDJPY=X"] = record({{"previousClose", 143.456}});
  }
  double lookup() { return lookup_rate(w.clock, w.market); }
  World w;
};

TEST_F(RateLookup, TakesTheCloseOfTheBarOfTheBusinessDay) {
  w.market.bars["USDJPY=X"] = {
      {ymd(2025, 5, 29), 144.0}, {ymd(2025, 5, 30), 144.125}, {ymd(2025, 6, 2), 145.0}};
  EXPECT_EQ(lookup(), 144.12);
  EXPECT_EQ(w.market.requests, (std::vector<std::string>{"bars USDJPY=X 7d 1d"}));
}

TEST_F(RateLookup, FallsBackToPreviousCloseWithoutAUsableBar) {
  const std::vector<Bar> cases[] = {
      {},                                                   // no bars at all
      {{ymd(2025, 5, 29), 144.0}, {ymd(2025, 6, 2), 1.0}},  // a holiday: no bar of that day
      {{ymd(2025, 5, 30), std::nullopt}},                   // a bar without a close
      {{ymd(2025, 5, 30), std::numeric_limits<double>::quiet_NaN()}},
  };
  for (const auto& bars : cases) {
    w.market.bars["USDJPY=X"] = bars;
    EXPECT_EQ(lookup(), 143.46);
  }
}

TEST_F(RateLookup, FailsWithoutAUsablePreviousClose) {
  w.market.records["USDJPY=X"] = record({{"regularMarketPrice", 143.0}});
  try {
    lookup();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.description(), "'previousClose'");
  }
  w.market.records["USDJPY=X"] = record({{"previousClose", "N/A"}});
  EXPECT_THROW(lookup(), Error);
  w.market.failing.insert("USDJPY=X");
  EXPECT_THROW(lookup(), Error);
}

TEST_F(RateLookup, AValueOutsideThePlausibleBandIsARateFailure) {
  const struct {
    double value;
    const char* shown;
  } absurd[] = {
      {-150.5, "-150.5"}, {0.0, "0"}, {1e308, "1e+308"}, {49.99, "49.99"}, {500.01, "500.01"}};
  for (const auto& c : absurd) {
    for (const bool from_bar : {true, false}) {
      w.market.bars["USDJPY=X"] = {};
      if (from_bar) w.market.bars["USDJPY=X"] = {{ymd(2025, 5, 30), c.value}};
      w.market.records["USDJPY=X"] = record({{"previousClose", c.value}});
      try {
        lookup();
        ADD_FAILURE() << c.shown << " was taken for a rate";
      } catch (const Error& e) {
        EXPECT_NE(e.description().find(c.shown), std::string::npos) << e.description();
        EXPECT_NE(e.description().find("50〜500"), std::string::npos) << e.description();
      }
    }
  }
  for (const double edge : {50.0, 500.0}) {
    w.market.bars["USDJPY=X"] = {{ymd(2025, 5, 30), edge}};
    EXPECT_EQ(lookup(), edge);
  }
}

}  // namespace
}  // namespace marrowfen::testing
