// The sample workbook's macros do what their names say, run through the host
// as the program runs them.
#include "sample_workbook.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/sheet/FilterOperator2.hpp>
#include <com/sun/star/sheet/TableFilterField2.hpp>
#include <com/sun/star/sheet/XCalculatable.hpp>
#include <com/sun/star/sheet/XDatabaseRange.hpp>
#include <com/sun/star/sheet/XDatabaseRanges.hpp>
#include <com/sun/star/sheet/XSheetFilterDescriptor2.hpp>
#include <com/sun/star/sheet/XSheetFilterable.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>

#include "base/error.h"
#include "host/uno/uno_strings.h"
#include "office_test_base.h"

namespace marrowfen::testing {
namespace {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;
using std::chrono::year;

DateTime day(Date d) { return at_midnight(d); }

class SampleWorkbook : public OfficeTest {
 protected:
  void prepare(const office::ModelRef& model) override { sample::build(connection(), model, 10); }

  Reference<css::sheet::XSpreadsheet> raw_sheet(const char* name) {
    const auto sheets =
        Reference<css::sheet::XSpreadsheetDocument>(model_, UNO_QUERY_THROW)->getSheets();
    return Reference<css::sheet::XSpreadsheet>(sheets->getByName(office::to_ou(name)),
                                               UNO_QUERY_THROW);
  }

  bool row_visible(const char* sheet, int row) {
    Reference<css::table::XColumnRowRange> range(raw_sheet(sheet), UNO_QUERY_THROW);
    Reference<css::beans::XPropertySet> r(range->getRows()->getByIndex(row - 1), UNO_QUERY_THROW);
    bool visible = false;
    r->getPropertyValue("IsVisible") >>= visible;
    return visible;
  }

  bool calculating() {
    return Reference<css::sheet::XCalculatable>(model_, UNO_QUERY_THROW)
        ->isAutomaticCalculationEnabled();
  }

  // The tickers of column B from row 5 down to the last quantity.
  std::vector<std::string> tickers(Sheet& s) {
    std::vector<std::string> out;
    for (int row = 5; s.get(row, 6).has_data(); ++row) {
      const auto v = s.get(row, 2);
      out.push_back(v.is_text() ? v.text() : "");
    }
    return out;
  }
};

// Largest value in yen first, closed positions last, formulas moving with
// their rows.
TEST_F(SampleWorkbook, SortsPutClosedPositionsLastAndTheLargestFirst) {
  const std::vector<std::string> sorted = {"VTI", "MSFT", "VYM", "AAPL",   "KO",
                                           "JNJ", "PG",   "O",   "7203.T", "INTC"};
  for (const char* sheet_name : {"保有株管理", "損益管理"}) {
    for (const char* macro : {"ソート2", "ソート"}) {
      const auto book = workbook();
      const auto s = book->sheet(sheet_name);
      const std::string name = std::string("py") + sheet_name + macro;
      book->run_macro(name);
      EXPECT_EQ(tickers(*s), sorted) << name;
      EXPECT_EQ(s->get("F14"), CellValue(0.0)) << name;
      EXPECT_NEAR(s->get("H5").number(), 40 * 260.5, 1e-9) << name;  // VTI's value follows it
    }
  }
  // A position closed in the middle of the list moves behind the open ones.
  const auto book = workbook();
  const auto s = book->sheet("損益管理");
  s->set("F6", 0.0);  // MSFT
  book->run_macro("py損益管理ソート2");
  EXPECT_EQ(tickers(*s)[8], "INTC");
  EXPECT_EQ(tickers(*s)[9], "MSFT");
}

TEST_F(SampleWorkbook, CalculationStopsAndComesBackWithTheLastSort) {
  for (const char* sheet_name : {"保有株管理", "損益管理"}) {
    const auto book = workbook();
    book->run_macro(std::string("py") + sheet_name + "自動計算解除");
    EXPECT_FALSE(calculating()) << sheet_name;
    book->run_macro(std::string("py") + sheet_name + "ソート2");
    EXPECT_FALSE(calculating()) << sheet_name;
    book->run_macro(std::string("py") + sheet_name + "ソート");
    EXPECT_TRUE(calculating()) << sheet_name;
  }
}

// The holdings list's AutoFilter and a standard filter on the sheet.
TEST_F(SampleWorkbook, FilterOffShowsEveryRow) {
  css::sheet::TableFilterField2 only_aapl;
  only_aapl.Field = 1;
  only_aapl.Operator = css::sheet::FilterOperator2::EQUAL;
  only_aapl.IsNumeric = false;
  only_aapl.StringValue = "AAPL";
  const css::uno::Sequence<css::sheet::TableFilterField2> fields(&only_aapl, 1);

  Reference<css::beans::XPropertySet> properties(model_, UNO_QUERY_THROW);
  Reference<css::sheet::XDatabaseRanges> ranges(properties->getPropertyValue("DatabaseRanges"),
                                                UNO_QUERY_THROW);
  Reference<css::sheet::XDatabaseRange> list(ranges->getByName(office::to_ou("保有株一覧")),
                                             UNO_QUERY_THROW);
  Reference<css::sheet::XSheetFilterDescriptor2>(list->getFilterDescriptor(), UNO_QUERY_THROW)
      ->setFilterFields2(fields);
  list->refresh();

  Reference<css::sheet::XSheetFilterable> pl(raw_sheet("損益管理"), UNO_QUERY_THROW);
  const auto descriptor = pl->createFilterDescriptor(true);
  Reference<css::sheet::XSheetFilterDescriptor2>(descriptor, UNO_QUERY_THROW)
      ->setFilterFields2(fields);
  Reference<css::beans::XPropertySet>(descriptor, UNO_QUERY_THROW)
      ->setPropertyValue("ContainsHeader", css::uno::Any(true));
  Reference<css::sheet::XSheetFilterable>(
      raw_sheet("損益管理")->getCellRangeByPosition(0, 3, 35, 13), UNO_QUERY_THROW)
      ->filter(descriptor);

  for (const char* sheet_name : {"保有株管理", "損益管理"}) {
    ASSERT_FALSE(row_visible(sheet_name, 6)) << sheet_name << ": the filter hides MSFT";
    workbook()->run_macro(std::string("py") + sheet_name + "フィルタ解除");
    for (int row = 5; row <= 14; ++row) EXPECT_TRUE(row_visible(sheet_name, row)) << row;
  }
}

TEST_F(SampleWorkbook, EventsStopAndRestart) {
  const struct {
    const char* sheet;
    const char* stop;
    const char* restart;
  } cases[] = {{"買いウォッチ", "py買いイベント停止", "py買いイベント再開"},
               {"売りウォッチ", "py売りイベント停止", "py売りイベント再開"}};
  for (const auto& c : cases) {
    const auto book = workbook();
    const auto s = book->sheet(c.sheet);
    EXPECT_EQ(s->get("B2"), CellValue("有効"));
    book->run_macro(c.stop);
    EXPECT_EQ(s->get("B2"), CellValue("停止中"));
    book->run_macro(c.restart);
    EXPECT_EQ(s->get("B2"), CellValue("有効"));
  }
}

// "py個別株" clears the way for a day's snapshot: rows of that date go, the
// rest stay in their order.
TEST_F(SampleWorkbook, PositionHistoryMacroRemovesTheRowsOfItsDate) {
  const auto book = workbook();
  const auto s = book->sheet("個別株推移");
  const DateTime earlier = day(year{2024} / 9 / 6);
  const DateTime today = day(year{2024} / 9 / 10);
  for (int row = 5; row <= 6; ++row) {
    s->set(row, 1, today);
    s->set(row, 2, "X" + std::to_string(row));
  }
  s->set(7, 1, day(year{2024} / 9 / 11));
  s->set(7, 2, "later");

  book->run_macro("py個別株", day(year{2024} / 9 / 9));  // no rows of that date
  EXPECT_EQ(s->end_up(100000, 1), 7);

  book->run_macro("py個別株", today);
  EXPECT_EQ(s->end_up(100000, 1), 5);
  for (int row = 2; row <= 4; ++row) EXPECT_EQ(s->get(row, 1), CellValue(earlier)) << row;
  EXPECT_EQ(s->get(5, 2), CellValue("later"));

  book->run_macro("py個別株", earlier);
  EXPECT_EQ(s->end_up(100000, 1), 2);
  EXPECT_EQ(s->get("A1"), CellValue("日付"));
}

TEST_F(SampleWorkbook, SheetsInTheProgramsOrder) {
  const auto book = workbook();
  const char* expected[] = {"取引履歴",     "保有株管理", "損益管理",  "買いウォッチ",
                            "売りウォッチ", "資産推移",   "個別株推移"};
  ASSERT_EQ(book->sheet_count(), 7);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(book->sheet_at(i)->name(), expected[i - 1]);
}

}  // namespace
}  // namespace marrowfen::testing
