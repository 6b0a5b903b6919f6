#include "refresh/watch_list_refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/portfolio.h"

namespace marrowfen::testing {
namespace {

using ::testing::ElementsAre;

struct Instance {
  const char* sheet;
  const char* stop;
  const char* restart;
  void (*run)(World&, std::optional<double>);
};

void PrintTo(const Instance& i, std::ostream* os) { *os << i.sheet; }

const Instance kBuy{"買いウォッチ", "macro py買いイベント停止", "macro py買いイベント再開",
                    [](World& w, std::optional<double> p) {
                      WatchListRefresh(w.services, kBuyWatchList).run(*w.active(), p);
                    }};
const Instance kSell{"売りウォッチ", "macro py売りイベント停止", "macro py売りイベント再開",
                     [](World& w, std::optional<double> p) {
                       WatchListRefresh(w.services, kSellWatchList).run(*w.active(), p);
                     }};

class WatchList : public ::testing::TestWithParam<Instance> {
 protected:
  void SetUp() override {
    w.host.set_active(GetParam().sheet);
    w.market.records["AAPL"] = record(
        {{"regularMarketPrice", 190.5}, {"fiftyTwoWeekHigh", 200.0}, {"fiftyTwoWeekLow", 150.0}});
    w.market.records["7203.T"] = record({{"regularMarketPrice", 2800.0}});
  }
  void list(std::initializer_list<const char*> tickers) {
    int row = 5;
    for (const char* t : tickers) w.host.put(GetParam().sheet, row++, 1, CellValue(t));
  }
  std::string sheet() const { return GetParam().sheet; }
  World w;
};

// Each row's C to F go in one write, between the sheet's two macros: the
// price, the price before it (C as read before the walk), the low, the high.
TEST_P(WatchList, WritesRateThenEachRowBetweenItsMacros) {
  list({"AAPL", "7203.T"});
  w.host.put(sheet(), "C5", 180.0);
  GetParam().run(w, 155.12);
  const std::string s = sheet();
  EXPECT_THAT(
      w.host.trace({HostOp::kWrite, HostOp::kMacro, HostOp::kRow}),
      ElementsAre(GetParam().stop, "write " + s + "!A2 155.12", "row " + s + "!C5:F5",
                  "write " + s + "!C5 190.5", "write " + s + "!D5 180", "write " + s + "!E5 150",
                  "write " + s + "!F5 200", "row " + s + "!C6:F6", "write " + s + "!C6 2800",
                  "write " + s + "!D6 (空)", "write " + s + "!E6 \"\"", "write " + s + "!F6 \"\"",
                  GetParam().restart));
  EXPECT_EQ(w.market.requests, (std::vector<std::string>{"quote AAPL", "quote 7203.T"}));
}

TEST_P(WatchList, EmptyGuardCellTouchesNothing) {
  w.host.put(sheet(), "A6", "AAPL");  // below the guard: never reached
  GetParam().run(w, 155.12);
  EXPECT_TRUE(w.host.trace().empty());
  EXPECT_TRUE(w.market.requests.empty());
}

TEST_P(WatchList, AbsentRateLeavesA2AndStillRefreshes) {
  list({"AAPL"});
  w.host.put(sheet(), "A2", 150.0);
  GetParam().run(w, std::nullopt);
  EXPECT_EQ(w.host.cell(sheet(), "A2"), CellValue(150.0));
  EXPECT_EQ(w.host.cell(sheet(), "C5"), CellValue(190.5));
  EXPECT_EQ(w.host.macros().size(), 2u);
}

TEST_P(WatchList, EmptyTickerEndsTheList) {
  list({"AAPL"});
  w.host.put(sheet(), "A7", "7203.T");  // after the gap at row 6
  GetParam().run(w, 155.12);
  EXPECT_EQ(w.market.requests, (std::vector<std::string>{"quote AAPL"}));
  EXPECT_TRUE(w.host.cell(sheet(), "C7").is_empty());
}

// The restart macro runs after the failure too: the workbook's events must not
// stay switched off because one ticker was delisted.
TEST_P(WatchList, FailureAtARowKeepsRowsAboveAndStillRestartsEvents) {
  list({"AAPL", "BAD", "7203.T"});
  w.host.put(sheet(), "C6", 10.0);
  w.market.failing.insert("BAD");
  EXPECT_THROW(GetParam().run(w, 155.12), Error);
  EXPECT_EQ(w.host.cell(sheet(), "A2"), CellValue(155.12));
  EXPECT_EQ(w.host.cell(sheet(), "C5"), CellValue(190.5));
  EXPECT_EQ(w.host.cell(sheet(), "C6"), CellValue(10.0));  // untouched
  EXPECT_TRUE(w.host.cell(sheet(), "D6").is_empty());
  EXPECT_TRUE(w.host.cell(sheet(), "C7").is_empty());
  EXPECT_THAT(w.host.macros(), ElementsAre(GetParam().stop, GetParam().restart));
}

// A row the workbook refuses (any of its cells) is not written at all, as the
// application takes a row in one call; the rows above stay written.
TEST_P(WatchList, ARefusedRowIsLeftWholeAndTheRowsAboveStay) {
  list({"AAPL", "7203.T", "AAPL"});
  w.host.put(sheet(), "C6", 10.0);
  const std::string refused = "write " + sheet() + "!E6 \"\"";
  w.host.fail_when = [&](const HostOp& op) { return op.str() == refused; };
  EXPECT_THROW(GetParam().run(w, 155.12), Error);
  EXPECT_EQ(w.host.cell(sheet(), "C5"), CellValue(190.5));
  EXPECT_EQ(w.host.cell(sheet(), "F5"), CellValue(200.0));
  EXPECT_EQ(w.host.cell(sheet(), "C6"), CellValue(10.0));
  EXPECT_TRUE(w.host.cell(sheet(), "D6").is_empty());
  EXPECT_TRUE(w.host.cell(sheet(), "C7").is_empty());
  EXPECT_THAT(w.host.macros(), ElementsAre(GetParam().stop, GetParam().restart));
}

// Rows whose records are already here when the walk comes to them go in one
// write of C to F, with the same cells as row by row.
TEST_P(WatchList, RowsWhoseRecordsAreHereGoInOneWrite) {
  list({"AAPL", "7203.T", "AAPL"});
  w.host.put(sheet(), "C5", 180.0);
  w.market.answers_at_once = true;
  GetParam().run(w, 155.12);
  const std::string s = sheet();
  EXPECT_THAT(w.host.trace({HostOp::kRow, HostOp::kMacro}),
              ElementsAre(GetParam().stop, "row " + s + "!C5:F7", GetParam().restart));
  EXPECT_EQ(w.host.cell(s, "C5"), CellValue(190.5));
  EXPECT_EQ(w.host.cell(s, "D5"), CellValue(180.0));
  EXPECT_EQ(w.host.cell(s, "F5"), CellValue(200.0));
  EXPECT_EQ(w.host.cell(s, "C6"), CellValue(2800.0));
  EXPECT_TRUE(w.host.cell(s, "D6").is_empty());
  EXPECT_EQ(w.host.cell(s, "C7"), CellValue(190.5));
}

// A failure with rows held back: the rows above it are written all the same,
// it and the rows below are not, whether a record failed or the workbook
// refused a cell of the held rows.
TEST_P(WatchList, AFailureWithRowsHeldBackWritesTheRowsAboveIt) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "a refused cell" : "a failed record");
    World v;
    v.host.set_active(sheet());
    v.market.records = w.market.records;
    v.market.answers_at_once = true;
    int row = 5;
    for (const char* t : {"AAPL", refused ? "7203.T" : "BAD", "AAPL"})
      v.host.put(sheet(), row++, 1, t);
    v.host.put(sheet(), "C6", 10.0);
    v.market.failing.insert("BAD");
    const std::string refusal = "write " + sheet() + "!E6 \"\"";
    if (refused) v.host.fail_when = [&](const HostOp& op) { return op.str() == refusal; };
    EXPECT_THROW(GetParam().run(v, 155.12), Error);
    EXPECT_EQ(v.host.cell(sheet(), "C5"), CellValue(190.5));
    EXPECT_EQ(v.host.cell(sheet(), "C6"), CellValue(10.0));
    EXPECT_TRUE(v.host.cell(sheet(), "D6").is_empty());
    EXPECT_TRUE(v.host.cell(sheet(), "C7").is_empty());
    EXPECT_THAT(v.host.macros(), ElementsAre(GetParam().stop, GetParam().restart));
  }
}

TEST_P(WatchList, AFailingRestartAfterAFailureReportsBoth) {
  list({"BAD"});
  w.market.failing.insert("BAD");
  w.host.missing_macros.insert(std::string(GetParam().restart).substr(6));
  try {
    GetParam().run(w, 155.12);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), ::testing::StartsWith("BAD の株価を取得できません"));
    EXPECT_THAT(e.description(), ::testing::HasSubstr("\n\nブックを元に戻すマクロ「"));
    EXPECT_THAT(e.description(), ::testing::EndsWith("」が見つかりません"));
  }
}

TEST_P(WatchList, WorksOnWhicheverSheetIsActive) {
  w.host.set_active("保有株管理");
  w.host.put("保有株管理", "A5", "AAPL");
  GetParam().run(w, 155.12);
  EXPECT_EQ(w.host.cell("保有株管理", "C5"), CellValue(190.5));
  EXPECT_EQ(w.host.cell("保有株管理", "A2"), CellValue(155.12));
}

INSTANTIATE_TEST_SUITE_P(BuyAndSell, WatchList, ::testing::Values(kBuy, kSell),
                         [](const auto& info) { return info.index == 0 ? "Buy" : "Sell"; });

}  // namespace
}  // namespace marrowfen::testing
