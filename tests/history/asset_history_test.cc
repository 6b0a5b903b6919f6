#include "history/asset_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/portfolio.h"

namespace marrowfen::testing {
namespace {

using ::testing::ElementsAre;

const char* const kA = "資産推移";

class AssetHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_totals(w.host);
    w.host.put(kA, "C6", at_midnight(ymd(2000, 1, 1)));  // header cells never count
    w.host.put(kA, "C3", "日付");
  }
  void run(Date d) { AssetHistory(w.services).run(d); }
  // The values of C..O of a row, for comparing whole rows.
  std::vector<std::string> row(int r) {
    std::vector<std::string> out;
    for (int c = 3; c <= 15; ++c) out.push_back(w.host.cell(kA, r, c).to_display());
    return out;
  }
  World w;
};

TEST_F(AssetHistoryTest, FirstRowGoesTo16InTheCopyOrder) {
  run(ymd(2024, 3, 5));
  EXPECT_THAT(w.host.trace({HostOp::kWrite}),
              ElementsAre("write 資産推移!C16 2024-03-05 00:00:00", "write 資産推移!H16 150",
                          "write 資産推移!D16 1", "write 資産推移!E16 2", "write 資産推移!F16 3",
                          "write 資産推移!G16 4", "write 資産推移!I16 5", "write 資産推移!J16 6",
                          "write 資産推移!K16 7", "write 資産推移!L16 8",
                          "write 資産推移!M16 \"2024\"", "write 資産推移!N16 \"03\"",
                          "write 資産推移!O16 24291", "write 資産推移!C6 2024-03-05 00:00:00"));
}

TEST_F(AssetHistoryTest, NoHistoryAndNoRateWritesNothing) {
  w.host.put("保有株管理", "A2", CellValue());
  run(ymd(2024, 3, 5));
  EXPECT_TRUE(w.host.trace().empty());
}

TEST_F(AssetHistoryTest, SameDateUpdatesOnlyTheNineNumbers) {
  run(ymd(2024, 3, 5));
  fill_totals(w.host, 151.0);
  w.host.clear_log();
  run(ymd(2024, 3, 5));
  EXPECT_EQ(w.host.trace({HostOp::kWrite}).size(), 9u);
  EXPECT_EQ(w.host.cell(kA, "H16"), CellValue(151.0));
  EXPECT_TRUE(w.host.cell(kA, "C17").is_empty());
}

TEST_F(AssetHistoryTest, AnyOtherDateAddsARowBelowEvenAnEarlierOne) {
  run(ymd(2024, 3, 5));
  run(ymd(2024, 3, 4));
  EXPECT_EQ(w.host.cell(kA, "C17"), CellValue(at_midnight(ymd(2024, 3, 4))));
  EXPECT_EQ(w.host.cell(kA, "C6"), CellValue(at_midnight(ymd(2024, 3, 4))));
}

TEST_F(AssetHistoryTest, MonthIndexRunsOnAcrossTheYear) {
  run(ymd(2024, 12, 31));
  run(ymd(2025, 1, 2));
  EXPECT_EQ(w.host.cell(kA, "N16"), CellValue("12"));
  EXPECT_EQ(w.host.cell(kA, "O16"), CellValue(2024.0 * 12 + 12));
  EXPECT_EQ(w.host.cell(kA, "N17"), CellValue("01"));
  EXPECT_EQ(w.host.cell(kA, "O17"), CellValue(2025.0 * 12 + 1));
}

TEST_F(AssetHistoryTest, AHostThatTurnsDigitsIntoNumbersGivesTheSameIndex) {
  w.host.digits_as_numbers = true;
  run(ymd(2024, 3, 5));
  EXPECT_EQ(w.host.cell(kA, "M16"), CellValue(2024.0));
  EXPECT_EQ(w.host.cell(kA, "O16"), CellValue(24291.0));
}

TEST_F(AssetHistoryTest, HistoryThatReachedTheSearchRowIsNeverOverwritten) {
  w.host.put(kA, 16, 3, at_midnight(ymd(2000, 1, 3)));
  w.host.put(kA, 10000, 3, at_midnight(ymd(2024, 3, 1)));
  w.host.put(kA, 10001, 3, at_midnight(ymd(2024, 3, 4)));
  run(ymd(2024, 3, 5));
  EXPECT_EQ(w.host.cell(kA, 10001, 3), CellValue(at_midnight(ymd(2024, 3, 4))));
  EXPECT_EQ(w.host.cell(kA, 10002, 3), CellValue(at_midnight(ymd(2024, 3, 5))));
}

TEST_F(AssetHistoryTest, LastRowWithoutADateFailsBeforeWriting) {
  w.host.put(kA, "C20", 12.0);
  EXPECT_THROW(run(ymd(2024, 3, 5)), Error);
  EXPECT_TRUE(w.host.trace().empty());
}

TEST_F(AssetHistoryTest, ABadTotalFailsNamingItsCellAndLeavesNoHalfRow) {
  w.host.put("保有株管理", "O2", "－");
  try {
    run(ymd(2024, 3, 5));
    FAIL();
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), ::testing::HasSubstr("保有株管理!O2"));
  }
  EXPECT_EQ(row(16), std::vector<std::string>(13, "(空)"));
  EXPECT_EQ(w.host.cell(kA, "C6"), CellValue(at_midnight(ymd(2000, 1, 1))));
}

}  // namespace
}  // namespace marrowfen::testing
