// Daily bars against the stand-in: each bar dated in its exchange's zone, on
// both sides of a daylight-saving change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_helpers.h"
#include "standin_process.h"

namespace marrowfen::market::testing {
namespace {

using nlohmann::json;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Date ymd(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }

std::vector<Date> dates_of(const std::vector<Bar>& bars) {
  std::vector<Date> dates;
  for (const Bar& bar : bars) dates.push_back(bar.date);
  return dates;
}

// Bar rows for the stand-in's data file: [date, close] pairs (spelt out as
// arrays, which brace initialisation would otherwise turn into an object).
json rows(const std::vector<std::pair<std::string, json>>& pairs) {
  json out = json::array();
  for (const auto& [date, close] : pairs) out.push_back(json::array({date, close}));
  return out;
}

// The recorded EUR/USD reply moved into British summer time: each stamp is
// 00:00 London, that is 23:00 UTC of the day before.
json eurusd_in_summer() {
  json body = json::parse(read_fixture("chart-EURUSD=X-2020-01-01-to-2020-01-03.body.json"));
  const std::int64_t first = 1593558000;  // 2020-06-30T23:00:00Z
  body["chart"]["result"][0]["timestamp"] = {first, first + 86400, first + 2 * 86400};
  return body;
}

json symbols() {
  return {
      {"EURUSD=X",
       {{"chart_from", fixture_path("chart-EURUSD=X-2020-01-01-to-2020-01-03.body.json")}}},
      {"EURUSD-SUMMER", {{"chart_body", eurusd_in_summer()}}},
      {"AAPL", {{"chart_from", fixture_path("chart-AAPL-2020-08-31-to-2020-11-07.body.json")}}},
      {"LUCYW", {{"chart_from", fixture_path("chart-LUCYW-null-currency.body.json")}}},
      {"GONE", {{"chart_body", {{"chart", nullptr}}}}},
      // Around the end of British summer time (25 Oct 2020), with a missing close.
      {"USDJPY=X",
       {{"bars",
         {{"zone", "Europe/London"},
          {"rows",
           rows({{"2020-10-23", 104.7}, {"2020-10-26", nullptr}, {"2020-10-27", 104.8}})}}}}},
      // The service's extra "live" row on the day of the last bar.
      {"LIVE",
       {{"bars",
         {{"zone", "Asia/Tokyo"},
          {"time", "09:00"},
          {"rows", rows({{"2025-06-02", 100.0}, {"2025-06-03", 101.0}, {"2025-06-03", 101.5}})}}}}},
  };
}

TEST(DailyBarsTest, EurUsdIsDatedInLondonInWinterAndInSummer) {
  StandIn standin(symbols());
  RecordingClient rc(standin.base());
  const auto winter = rc.client.daily_bars("EURUSD=X", "7d", "1d");
  EXPECT_THAT(dates_of(winter), ElementsAre(ymd(2020, 1, 1), ymd(2020, 1, 2), ymd(2020, 1, 3)));
  EXPECT_EQ(winter[0].close, 1.1220825910568237);
  EXPECT_EQ(winter[2].close, 1.1171437501907349);
  EXPECT_THAT(dates_of(rc.client.daily_bars("EURUSD-SUMMER", "7d", "1d")),
              ElementsAre(ymd(2020, 7, 1), ymd(2020, 7, 2), ymd(2020, 7, 3)));
}

TEST(DailyBarsTest, AaplKeepsItsSessionDatesAcrossTheEndOfUsDaylightSaving) {
  StandIn standin(symbols());
  RecordingClient rc(standin.base());
  const auto bars = rc.client.daily_bars("AAPL", "7d", "1d");
  ASSERT_EQ(bars.size(), 49u);
  EXPECT_EQ(bars.front().date, ymd(2020, 8, 31));
  EXPECT_EQ(bars.back().date, ymd(2020, 11, 6));
  // 30 Oct was stamped 13:30 UTC (EDT), 2 Nov 14:30 UTC (EST): adjacent bars.
  const auto oct30 = std::find_if(bars.begin(), bars.end(),
                                  [](const Bar& b) { return b.date == ymd(2020, 10, 30); });
  ASSERT_NE(oct30, bars.end());
  EXPECT_EQ(std::next(oct30)->date, ymd(2020, 11, 2));
  EXPECT_EQ(oct30->close, 108.86000061035156);
  for (const Bar& bar : bars) {
    EXPECT_LT(weekday_mon0(bar.date), 5) << format_date(bar.date);
    EXPECT_TRUE(bar.close.has_value()) << format_date(bar.date);
  }
}

TEST(DailyBarsTest, StampsAtLondonMidnightKeepTheirDayThroughTheChangeAndMissingClosesStay) {
  StandIn standin(symbols());
  RecordingClient rc(standin.base());
  const auto bars = rc.client.daily_bars("USDJPY=X", "7d", "1d");
  EXPECT_THAT(dates_of(bars), ElementsAre(ymd(2020, 10, 23), ymd(2020, 10, 26), ymd(2020, 10, 27)));
  EXPECT_EQ(bars[0].close, 104.7);
  EXPECT_EQ(bars[1].close, std::nullopt);
  EXPECT_EQ(bars[2].close, 104.8);
  EXPECT_EQ(standin.requests().back(), "GET /v8/finance/chart/USDJPY%3DX?range=7d&interval=1d");
}

TEST(DailyBarsTest, ALiveRowOnTheSameDayBecomesPartOfThatDaysBar) {
  StandIn standin(symbols());
  RecordingClient rc(standin.base());
  const auto bars = rc.client.daily_bars("LIVE", "5d", "1d");
  EXPECT_THAT(dates_of(bars), ElementsAre(ymd(2025, 6, 2), ymd(2025, 6, 3)));
  EXPECT_EQ(bars[1].close, 101.5);
}

TEST(DailyBarsTest, RepliesWithoutBarsGiveAnEmptyList) {
  StandIn standin(symbols());
  RecordingClient rc(standin.base());
  EXPECT_THAT(rc.client.daily_bars("LUCYW", "7d", "1d"), IsEmpty());  // no timestamp key
  EXPECT_THAT(rc.client.daily_bars("GONE", "7d", "1d"), IsEmpty());   // {"chart":null}
}

}  // namespace
}  // namespace marrowfen::market::testing
