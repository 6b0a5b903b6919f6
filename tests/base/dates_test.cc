#include "base/dates.h"

#include <gtest/gtest.h>

#include "fakes/fakes.h"

namespace marrowfen {
namespace {

using testing::at;
using testing::ymd;

TEST(BusinessDate, SkipsTheWeekend) {
  const struct {
    Date today, expected;
  } cases[] = {
      {ymd(2025, 6, 2), ymd(2025, 5, 30)},   // Monday -> Friday
      {ymd(2025, 6, 1), ymd(2025, 5, 30)},   // Sunday -> Friday
      {ymd(2025, 5, 31), ymd(2025, 5, 30)},  // Saturday -> Friday
      {ymd(2025, 6, 3), ymd(2025, 6, 2)},    // Tuesday -> Monday
      {ymd(2024, 1, 1), ymd(2023, 12, 29)},  // Monday across the year
  };
  for (const auto& c : cases) EXPECT_EQ(business_date(c.today), c.expected);
}

TEST(Serial, MatchesTheSpreadsheetEpochBothWays) {
  EXPECT_EQ(to_serial(at_midnight(ymd(2024, 1, 15))), 45306.0);
  EXPECT_EQ(to_serial(at(1899, 12, 31, 12, 0, 0)), 1.5);
  EXPECT_EQ(from_serial(45306.0), at_midnight(ymd(2024, 1, 15)));
  EXPECT_EQ(from_serial(45306.75), at(2024, 1, 15, 18, 0, 0));
  // A float's idea of midnight rounds to the second, onto the next day.
  EXPECT_EQ(from_serial(45306.9999999999), at_midnight(ymd(2024, 1, 16)));
}

}  // namespace
}  // namespace marrowfen
