// Rows written in one call on Excel: one Range.Value assignment of an m x n
// array, whose elements are what writing each cell alone sends, while the
// workbook's events are off (a Change handler would get the rows' whole
// range as its Target); cell by cell while they are on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/pending_call.h"
#include "excel_fixture.h"
#include "refresh/watch_list_refresh.h"

namespace marrowfen::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

class ExcelRows : public ::testing::Test {
 protected:
  ExcelWorld x;
  FakeHost& host = x.w.host;
  std::unique_ptr<Sheet> sheet(const char* name) { return x.excel->active_workbook()->sheet(name); }
};

// Row 5 written cell by cell, row 6 in one call, with events off as the
// workbook's own macro leaves them: the same cells, the same types sent, in
// far fewer calls, and one assignment where there were six.
TEST_F(ExcelRows, ARowIsOneAssignmentThatStoresWhatCellWritesStore) {
  x.state.enable_events = false;
  const std::vector<CellValue> values = {
      190.25, "AAPL", "", CellValue(), at_midnight(ymd(2025, 6, 2)), "2024"};
  for (const int row : {5, 6}) {
    for (int col = 3; col <= 8; ++col) host.put("保有株管理", row, col, "old");
  }
  auto s = sheet("保有株管理");
  const int before_cells = x.state.calls;
  for (int col = 3; col <= 8; ++col) s->set(5, col, values[static_cast<std::size_t>(col - 3)]);
  const int by_cells = x.state.calls - before_cells;
  const int before_row = x.state.calls;
  s->set_row(6, 3, values);
  const int by_row = x.state.calls - before_row;

  for (int col = 3; col <= 8; ++col) {
    EXPECT_EQ(host.cell("保有株管理", 6, col), host.cell("保有株管理", 5, col)) << col;
    EXPECT_EQ((x.state.put_types[{1, 6, col}]), (x.state.put_types[{1, 5, col}])) << col;
  }
  EXPECT_EQ(host.cell("保有株管理", "E6"), CellValue());
  EXPECT_EQ(host.cell("保有株管理", "G6"), CellValue(at_midnight(ymd(2025, 6, 2))));
  EXPECT_EQ((x.state.put_types[{1, 6, 7}]), VT_DATE);
  EXPECT_EQ((x.state.put_types[{1, 6, 5}]), VT_EMPTY);
  EXPECT_LE(by_row, 4);  // EnableEvents, the first cell, Resize, Value
  EXPECT_GE(by_cells, 2 * 6);
  EXPECT_THAT(x.state.assignments,
              ElementsAre("保有株管理!C5", "保有株管理!D5", "保有株管理!E5", "保有株管理!F5",
                          "保有株管理!G5", "保有株管理!H5", "保有株管理!C6:H6"));
  EXPECT_THAT(x.state.changes, IsEmpty());
}

TEST_F(ExcelRows, SeveralRowsAreOneAssignment) {
  x.state.enable_events = false;
  auto s = sheet("保有株管理");
  host.put("保有株管理", "C6", "old");
  s->set_rows(5, 3, {{1.5, "AAPL"}, {CellValue(), 2.0}});
  EXPECT_EQ(host.cell("保有株管理", "C5"), CellValue(1.5));
  EXPECT_EQ(host.cell("保有株管理", "D5"), CellValue("AAPL"));
  EXPECT_EQ(host.cell("保有株管理", "C6"), CellValue());
  EXPECT_EQ(host.cell("保有株管理", "D6"), CellValue(2.0));
  EXPECT_THAT(x.state.assignments, ElementsAre("保有株管理!C5:D6"));
  EXPECT_THAT(x.state.pending_seen.back(), "シート「保有株管理」のセル C5:D6 への書き込み");
}

TEST_F(ExcelRows, OneValueIsOneCellAndNoValuesNothing) {
  auto s = sheet("保有株管理");
  s->set_row(5, 3, {1.5});
  s->set_row(6, 3, {});
  EXPECT_EQ(host.cell("保有株管理", "C5"), CellValue(1.5));
  EXPECT_THAT(x.state.assignments, ElementsAre("保有株管理!C5"));
}

// With events on, a Change handler written for one cell (as the reference's
// own example) would fail on a Target of several: each cell is its own
// assignment, as written alone.
TEST_F(ExcelRows, WithEventsOnEachCellIsWrittenAlone) {
  x.state.single_cell_handlers.insert("個別株推移");
  auto s = sheet("個別株推移");
  s->set_row(20, 1, {at_midnight(ymd(2025, 6, 2)), "AAPL", 190.25});
  s->set_rows(21, 1, {{1.0, 2.0}, {3.0, 4.0}});
  EXPECT_THAT(x.state.handler_failures, IsEmpty());
  EXPECT_THAT(x.state.changes,
              ElementsAre("個別株推移!A20", "個別株推移!B20", "個別株推移!C20", "個別株推移!A21",
                          "個別株推移!B21", "個別株推移!A22", "個別株推移!B22"));
  EXPECT_EQ(host.cell("個別株推移", "B22"), CellValue(4.0));
  EXPECT_EQ((x.state.put_types[{6, 20, 1}]), VT_DATE);
}

TEST_F(ExcelRows, TheRowIsPendingAndNamedInItsFailure) {
  x.state.enable_events = false;
  auto s = sheet("保有株管理");
  s->set_row(5, 3, {1.0, 2.0});
  EXPECT_THAT(x.state.pending_seen.back(), "シート「保有株管理」のセル C5:D5 への書き込み");
  EXPECT_FALSE(pending_call().has_value());
  try {
    s->set_row(0, 3, {1.0, 2.0});
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), StartsWith("シート「保有株管理」のセル C0:D0に書き込めません"));
  }
  close_workbook(x.state);
  try {
    s->set_row(5, 3, {1.0, 2.0});
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is_workbook_gone());
    EXPECT_THAT(e.description(), StartsWith("ブックが閉じられたため、")) << e.description();
  }
}

// What a watch list's refresh assigns, after the workbook's macro has
// stopped events: the rate's cell, then one range per row while each record
// is still on its way, or one range for the rows whose records came in
// together; no Change handler runs, and the closing macro starts events
// again.
TEST(ExcelRowsOfAWatchList, ARefreshAssignsEachBlockOfRowsOnce) {
  for (const bool at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "records here" : "records on their way");
    ExcelWorld y;
    y.w.market.answers_at_once = at_once;
    y.w.market.records["AAPL"] = record(
        {{"regularMarketPrice", 190.5}, {"fiftyTwoWeekHigh", 200.0}, {"fiftyTwoWeekLow", 150.0}});
    y.w.market.records["QQQ"] = record({{"regularMarketPrice", 480.0}});
    FakeHost& h = y.w.host;
    h.put("売りウォッチ", "A5", "AAPL");
    h.put("売りウォッチ", "A6", "QQQ");
    h.put("売りウォッチ", "C5", 180.0);
    WatchListRefresh(y.services, kSellWatchList).run(*y.workbook->sheet("売りウォッチ"), 155.12);
    if (at_once) {
      EXPECT_THAT(y.state.assignments, ElementsAre("売りウォッチ!A2", "売りウォッチ!C5:F6"));
    } else {
      EXPECT_THAT(y.state.assignments,
                  ElementsAre("売りウォッチ!A2", "売りウォッチ!C5:F5", "売りウォッチ!C6:F6"));
    }
    EXPECT_THAT(y.state.changes, IsEmpty());
    EXPECT_TRUE(y.state.enable_events);
    EXPECT_EQ(h.cell("売りウォッチ", "D5"), CellValue(180.0));
    EXPECT_EQ(h.cell("売りウォッチ", "F5"), CellValue(200.0));
    EXPECT_EQ(h.cell("売りウォッチ", "C6"), CellValue(480.0));
    EXPECT_TRUE(h.cell("売りウォッチ", "E6").is_empty());
  }
}

// A workbook whose opening macro leaves events on, with a watch list's
// Change handler written for one cell: the rows go cell by cell, and the
// handler never meets a Target of several cells.
TEST(ExcelRowsOfAWatchList, WithEventsLeftOnGoCellByCell) {
  ExcelWorld y;
  y.state.event_macros.clear();
  y.state.single_cell_handlers.insert("売りウォッチ");
  y.w.market.answers_at_once = true;
  y.w.market.records["AAPL"] = record({{"regularMarketPrice", 190.5}});
  y.w.market.records["QQQ"] = record({{"regularMarketPrice", 480.0}});
  y.w.host.put("売りウォッチ", "A5", "AAPL");
  y.w.host.put("売りウォッチ", "A6", "QQQ");
  WatchListRefresh(y.services, kSellWatchList).run(*y.workbook->sheet("売りウォッチ"), 155.12);
  EXPECT_THAT(y.state.handler_failures, IsEmpty());
  EXPECT_THAT(y.state.changes, Each(Not(::testing::HasSubstr(":"))));
  EXPECT_EQ(y.w.host.cell("売りウォッチ", "C6"), CellValue(480.0));
}

}  // namespace
}  // namespace marrowfen::testing
