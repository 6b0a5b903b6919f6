#include "history/snapshot_schedule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/portfolio.h"

namespace marrowfen::testing {
namespace {

TEST(DstWindow, RunsBetweenTheTwoSundaysStrictly) {
  const struct {
    Date date;
    int year;
    bool inside;
  } cases[] = {
      {ymd(2024, 3, 10), 2024, false},  {ymd(2024, 3, 11), 2024, true},
      {ymd(2024, 11, 2), 2024, true},   {ymd(2024, 11, 3), 2024, false},
      {ymd(2026, 3, 8), 2026, false},   {ymd(2026, 3, 9), 2026, true},  // both on the 8th/1st
      {ymd(2026, 10, 31), 2026, true},  {ymd(2026, 11, 1), 2026, false},
      {ymd(2022, 12, 30), 2023, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inside_dst_window(c.date, c.year), c.inside) << format_date(c.date);
  }
}

// now -> the business date whose snapshot is due, or none.
TEST(SnapshotDue, FollowsWeekdayTimeAndSeason) {
  const std::optional<Date> none;
  const struct {
    DateTime now;
    std::optional<Date> due;
  } cases[] = {
      // Wednesday in July (inside): 05:00 < t < 22:30, strict.
      {at(2025, 7, 9, 10, 0, 0), ymd(2025, 7, 8)},
      {at(2025, 7, 9, 4, 59, 59), none},
      {at(2025, 7, 9, 5, 0, 0), none},
      {at(2025, 7, 9, 5, 0, 1), ymd(2025, 7, 8)},
      {at(2025, 7, 9, 22, 29, 59), ymd(2025, 7, 8)},
      {at(2025, 7, 9, 22, 30, 0), none},
      // Wednesday in January (outside): 06:00 < t < 23:30.
      {at(2025, 1, 8, 5, 30, 0), none},
      {at(2025, 1, 8, 6, 0, 1), ymd(2025, 1, 7)},
      // Tuesday 23:00: January yes, July no.
      {at(2025, 1, 7, 23, 0, 0), ymd(2025, 1, 6)},
      {at(2025, 7, 8, 23, 0, 0), none},
      // Saturday.
      {at(2025, 7, 12, 5, 30, 0), ymd(2025, 7, 11)},
      {at(2025, 1, 11, 5, 30, 0), none},
      {at(2025, 1, 11, 23, 59, 59), ymd(2025, 1, 10)},
      {at(2025, 7, 12, 23, 59, 59), ymd(2025, 7, 11)},
      // Sunday: always, today - 2.
      {at(2025, 7, 13, 0, 0, 0), ymd(2025, 7, 11)},
      {at(2025, 1, 12, 23, 59, 59), ymd(2025, 1, 10)},
      // Monday: today - 3, whatever the season before 22:30.
      {at(2025, 7, 14, 0, 0, 0), ymd(2025, 7, 11)},
      {at(2025, 7, 14, 22, 29, 59), ymd(2025, 7, 11)},
      {at(2025, 7, 14, 22, 30, 0), none},
      {at(2025, 1, 13, 23, 29, 59), ymd(2025, 1, 10)},
      {at(2025, 1, 13, 23, 30, 0), none},
      // Around the second Sunday of March 2025 (9 March).
      {at(2025, 3, 10, 23, 0, 0), ymd(2025, 3, 7)},  // Friday before: outside
      {at(2025, 3, 11, 23, 0, 0), none},             // Monday 10th: inside
      {at(2025, 3, 11, 22, 0, 0), ymd(2025, 3, 10)},
      // Around the first Sunday of November 2025 (2 November).
      {at(2025, 11, 3, 22, 45, 0), none},  // Friday before: inside
      {at(2025, 11, 3, 22, 0, 0), ymd(2025, 10, 31)},
      {at(2025, 11, 4, 23, 0, 0), ymd(2025, 11, 3)},  // Monday 3rd: outside
      // Monday 2 January: Friday 30 December, outside.
      {at(2023, 1, 2, 23, 0, 0), ymd(2022, 12, 30)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snapshot_due(c.now), c.due) << format_date_time(c.now);
  }
}

TEST(SnapshotScheduleRun, CallsTheRecorderOfItsSheetOrRefusesOthers) {
  World w;
  w.clock.local = at(2025, 7, 13, 12, 0, 0);  // Sunday: always due
  fill_totals(w.host);
  SnapshotSchedule(w.services).run("保有株管理");
  EXPECT_EQ(w.host.cell("資産推移", "C16"), CellValue(at_midnight(ymd(2025, 7, 11))));
  EXPECT_TRUE(w.host.macros().empty());

  SnapshotSchedule(w.services).run("損益管理");
  EXPECT_THAT(w.host.macros(), ::testing::ElementsAre("macro py個別株 2025-07-11 00:00:00"));

  w.host.clear_log();
  try {
    SnapshotSchedule(w.services).run("資産推移");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.description(), "未対応のシート名です: 資産推移");
  }
  EXPECT_TRUE(w.host.trace().empty());
}

}  // namespace
}  // namespace marrowfen::testing
