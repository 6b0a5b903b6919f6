// The zone rules behind bar dates on Windows, at the instants where a wrong
// rule shows: around midnight and on both sides of each change of clocks.
#include <gtest/gtest.h>

#include "market/zone_dates.h"

namespace marrowfen::testing {
namespace {

using namespace std::chrono;

std::int64_t utc(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
  const sys_seconds t =
      sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
  return t.time_since_epoch().count();
}

TEST(ZoneRules, DateOnTheExchangesClock) {
  struct Case {
    const char* zone;
    std::int64_t at;
    Date expected;
  };
  const Case cases[] = {
      // London: a bar stamped at midnight in summer is 23:00 UTC the day before.
      {"Europe/London", utc(2025, 6, 1, 23, 0), year{2025} / 6 / 2},
      {"Europe/London", utc(2025, 1, 15, 23, 30), year{2025} / 1 / 15},
      {"Europe/London", utc(2025, 3, 30, 0, 59, 59), year{2025} / 3 / 30},
      {"Europe/London", utc(2025, 3, 29, 23, 30), year{2025} / 3 / 29},  // still GMT
      {"Europe/London", utc(2025, 3, 30, 23, 30), year{2025} / 3 / 31},  // BST from 01:00 UTC
      {"Europe/London", utc(2025, 10, 25, 23, 30), year{2025} / 10 / 26},
      {"Europe/London", utc(2025, 10, 26, 23, 30), year{2025} / 10 / 26},  // GMT again
      {"Europe/London", utc(2024, 10, 26, 23, 0), year{2024} / 10 / 27},
      // New York: EST is UTC-5, EDT UTC-4; changes at 02:00 local.
      {"America/New_York", utc(2025, 1, 10, 4, 59, 59), year{2025} / 1 / 9},
      {"America/New_York", utc(2025, 1, 10, 5, 0), year{2025} / 1 / 10},
      {"America/New_York", utc(2025, 7, 4, 3, 59, 59), year{2025} / 7 / 3},
      {"America/New_York", utc(2025, 7, 4, 4, 0), year{2025} / 7 / 4},
      {"America/New_York", utc(2025, 3, 9, 4, 30), year{2025} / 3 / 8},
      {"America/New_York", utc(2025, 3, 10, 4, 0), year{2025} / 3 / 10},  // EDT since the 9th
      {"America/New_York", utc(2025, 11, 2, 4, 30), year{2025} / 11 / 2},
      {"America/New_York", utc(2025, 11, 3, 4, 30), year{2025} / 11 / 2},  // EST again
      {"America/New_York", utc(2024, 3, 10, 4, 59), year{2024} / 3 / 9},
      // No summer time.
      {"Asia/Tokyo", utc(2025, 6, 1, 15, 0), year{2025} / 6 / 2},
      {"Asia/Tokyo", utc(2025, 6, 1, 14, 59, 59), year{2025} / 6 / 1},
      {"UTC", utc(2025, 6, 1, 23, 59, 59), year{2025} / 6 / 1},
  };
  for (const Case& c : cases) {
    const auto got = market::date_in_zone(c.at, c.zone);
    ASSERT_TRUE(got.has_value()) << c.zone;
    EXPECT_EQ(*got, c.expected) << c.zone << " " << c.at;
  }
}

TEST(ZoneRules, AZoneWithoutARuleIsUnknown) {
  EXPECT_FALSE(market::date_in_zone(utc(2025, 6, 1, 0, 0), "Mars/Olympus"));
  EXPECT_FALSE(market::date_in_zone(utc(2025, 6, 1, 0, 0), "europe/london"));
}

}  // namespace
}  // namespace marrowfen::testing
