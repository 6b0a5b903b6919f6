// A row written in one call (Sheet::set_row) leaves every cell exactly as
// writing its cells one by one (Sheet::set) does: the same content, the same
// kind, the same number format, notes kept. And what a sheet's change handler
// is told of it.
#include <unistd.h>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XNameReplace.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/XEventsSupplier.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/DispatchHelper.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/sheet/XSheetAnnotationAnchor.hpp>
#include <com/sun/star/sheet/XSheetAnnotations.hpp>
#include <com/sun/star/sheet/XSheetAnnotationsSupplier.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellAddress.hpp>
#include <com/sun/star/text/XSimpleText.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/CellProtection.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/XProtectable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cstdio>

#include "base/error.h"
#include "host/uno/uno_strings.h"
#include "office_test_base.h"

namespace marrowfen::testing {
namespace {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

DateTime at(int y, int m, int d, int seconds = 0) {
  return DateTime{std::chrono::year{y} / m / d, std::chrono::seconds{seconds}};
}

// What a cell holds, as far as anyone could tell the two writes apart.
struct Look {
  css::table::CellContentType type;
  std::string formula;  // the cell's input form: its number, text or formula
  std::string shown;    // what it shows
  sal_Int32 format;
  bool noted;

  bool operator==(const Look&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Look& l) {
  return out << "type " << static_cast<int>(l.type) << ", input \"" << l.formula << "\", shows \""
             << l.shown << "\", format " << l.format << (l.noted ? ", with a note" : "");
}

class Rows : public OfficeTest {
 protected:
  Reference<css::sheet::XSpreadsheet> raw_sheet(const std::string& name) {
    const auto sheets =
        Reference<css::sheet::XSpreadsheetDocument>(model_, UNO_QUERY_THROW)->getSheets();
    return {sheets->getByName(office::to_ou(name)), UNO_QUERY_THROW};
  }
  sal_Int32 format_key(const char* code) {
    const auto formats =
        Reference<css::util::XNumberFormatsSupplier>(model_, UNO_QUERY_THROW)->getNumberFormats();
    const auto locale = css::lang::Locale();
    sal_Int32 key = formats->queryKey(office::to_ou(code), locale, false);
    if (key < 0) key = formats->addNew(office::to_ou(code), locale);
    return key;
  }
  void set_format(const std::string& address, sal_Int32 key) {
    Reference<css::beans::XPropertySet>(raw_cell("保有株管理", address), UNO_QUERY_THROW)
        ->setPropertyValue("NumberFormat", css::uno::Any(key));
  }
  void note(int row, int col) {
    Reference<css::sheet::XSheetAnnotationsSupplier>(raw_sheet("保有株管理"), UNO_QUERY_THROW)
        ->getAnnotations()
        ->insertNew(css::table::CellAddress(1, col - 1, row - 1), "メモ");
  }
  Look look(int row, int col) {
    const auto cell = raw_sheet("保有株管理")->getCellByPosition(col - 1, row - 1);
    const Reference<css::beans::XPropertySet> properties(cell, UNO_QUERY_THROW);
    sal_Int32 format = 0;
    properties->getPropertyValue("NumberFormat") >>= format;
    const auto anchor = Reference<css::sheet::XSheetAnnotationAnchor>(cell, UNO_QUERY_THROW);
    const auto text = Reference<css::text::XText>(cell, UNO_QUERY_THROW);
    return Look{cell->getType(), office::to_utf8(cell->getFormula()),
                office::to_utf8(text->getString()), format,
                !Reference<css::text::XSimpleText>(anchor->getAnnotation(), UNO_QUERY_THROW)
                     ->getString()
                     .isEmpty()};
  }
};

// Each case over a cell prepared alike in two rows (its old content, its
// format), one written by set(), the other by set_row(); then the row read
// back as the program reads it.
TEST_F(Rows, ARowWriteLeavesEveryCellAsCellWritesDo) {
  const struct {
    const char* what;
    CellValue before;
    const char* format;  // the cell's number format before the write, or none
    CellValue value;
  } cases[] = {
      {"a number", CellValue(), nullptr, 190.5},
      {"zero", "old", nullptr, 0.0},
      {"a number over a date format", CellValue(), "YYYY/MM/DD", 45306.0},
      {"a text", 1.0, nullptr, "AAPL"},
      {"a Japanese text", CellValue(), nullptr, "トヨタ自動車"},
      {"a text of digits", CellValue(), nullptr, "2024"},
      {"a text of digits in a text column", CellValue(), "@", "2024"},
      {"a text like a formula", CellValue(), nullptr, "=1+1"},
      {"a text led by an apostrophe", CellValue(), nullptr, "'quoted"},
      {"a text with spaces", CellValue(), nullptr, " 7 "},
      {"a text like a date", CellValue(), nullptr, "2024/03/05"},
      {"the empty text over a number", 120.4, nullptr, ""},
      {"the empty text over a formatted number", 120.4, "0.00", ""},
      {"an empty value over a text", "old", nullptr, CellValue()},
      {"a date", CellValue(), nullptr, at(2024, 3, 5)},
      {"a date and time", CellValue(), nullptr, at(2024, 3, 5, 36000)},
      {"a date over the author's date format", CellValue(), "YYYY\"年\"M\"月\"D\"日\"",
       at(2024, 1, 15)},
      {"a date over a number format", 3.0, "0.00", at(1999, 12, 31)},
      {"a date over a text", "old", nullptr, at(2024, 12, 31)},
  };
  const auto s = sheet("保有株管理");
  std::vector<CellValue> values;
  int col = 2;
  for (const auto& c : cases) {
    for (const int row : {5, 6}) {
      if (c.before.has_data()) s->set(row, col, c.before);
      if (c.format != nullptr) set_format(format_address(row, col), format_key(c.format));
    }
    s->set(5, col, c.value);
    values.push_back(c.value);
    ++col;
  }
  s->set_row(6, 2, values);

  const CellBlock by_cells = s->get_block(5, 2, 1, static_cast<int>(values.size()));
  const CellBlock by_row = s->get_block(6, 2, 1, static_cast<int>(values.size()));
  col = 2;
  for (const auto& c : cases) {
    EXPECT_EQ(look(6, col), look(5, col)) << c.what;
    EXPECT_EQ(by_row.at(6, col), by_cells.at(5, col)) << c.what;
    ++col;
  }
  // And what they read as, for the kinds the program writes.
  EXPECT_EQ(s->get(6, 2), CellValue(190.5));
  EXPECT_EQ(s->get(6, 7), CellValue("2024"));
  EXPECT_TRUE(s->get(6, 13).is_empty());
  EXPECT_EQ(s->get(6, 16), CellValue(at(2024, 3, 5)));
  EXPECT_EQ(s->get(6, 17), CellValue(at(2024, 3, 5, 36000)));
}

// Only the row's own cells: those left and right of it, and the rows above
// and below, keep what they hold.
TEST_F(Rows, OnlyTheRowsCellsAreWritten) {
  const auto s = sheet("保有株管理");
  for (int row = 4; row <= 6; ++row) {
    for (int col = 2; col <= 7; ++col) s->set(row, col, "x");
  }
  s->set_row(5, 3, {1.0, "", at(2024, 3, 5), "y"});
  const CellBlock block = s->get_block(4, 2, 3, 6);
  for (int row = 4; row <= 6; ++row) {
    for (int col = 2; col <= 7; ++col) {
      if (row == 5 && col >= 3 && col <= 6) continue;
      EXPECT_EQ(block.at(row, col), CellValue("x")) << format_address(row, col);
    }
  }
  EXPECT_EQ(block.at(5, 3), CellValue(1.0));
  EXPECT_TRUE(block.at(5, 4).is_empty());
  EXPECT_EQ(block.at(5, 5), CellValue(at(2024, 3, 5)));
  EXPECT_EQ(block.at(5, 6), CellValue("y"));
  EXPECT_NO_THROW(s->set_row(5, 3, {}));
}

// A few calls for the row, however long: less than four cells written one by
// one cost. (The releases of the office's objects are counted when the
// bridge sends them, which varies by one or two.)
TEST_F(Rows, AFewCallsForTheRowHoweverLong) {
  const auto s = sheet("保有株管理");
  s->set_row(5, 2, {1.0});  // the sheet's interfaces are known from here on
  const auto messages = [&](const std::vector<CellValue>& values) {
    const long before = connection()->messages_sent();
    s->set_row(5, 2, values);
    return connection()->messages_sent() - before;
  };
  long four_cells = connection()->messages_sent();
  for (int col = 2; col <= 5; ++col) s->set(5, col, 1.0);
  four_cells = connection()->messages_sent() - four_cells;
  const long one = messages({1.0});
  const long forty = messages(std::vector<CellValue>(40, CellValue("text")));
  EXPECT_LE(forty, one + 2);
  EXPECT_LT(forty, four_cells);
}

TEST_F(Rows, FailuresNameTheRowsCells) {
  const auto s = sheet("保有株管理");
  const struct {
    int row, col;
    const char* named;
  } cases[] = {{0, 3, "行 0"}, {5, 0, "列 0"}, {1048577, 3, "C1048577"}};
  for (const auto& c : cases) {
    try {
      s->set_row(c.row, c.col, {1.0, 2.0});
      ADD_FAILURE() << "no failure at " << c.row << "," << c.col;
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), ::testing::HasSubstr("保有株管理")) << e.what();
      EXPECT_THAT(e.description(), ::testing::HasSubstr(c.named)) << e.what();
    }
  }
}

// The office refuses a data array over a locked cell of a protected sheet
// (where single-cell writes go through): a failure, nothing written. The
// writers never get there: they ask first_locked before their first write.
TEST_F(Rows, ALockedCellOfAProtectedSheetRefusesTheRow) {
  const auto s = sheet("保有株管理");
  s->set(5, 3, 7.0);
  css::util::CellProtection open;
  open.IsLocked = false;
  Reference<css::beans::XPropertySet>(raw_sheet("保有株管理")->getCellRangeByName("C5:E5"),
                                      UNO_QUERY_THROW)
      ->setPropertyValue("CellProtection", css::uno::Any(open));
  Reference<css::util::XProtectable>(raw_sheet("保有株管理"), UNO_QUERY_THROW)->protect("");
  try {
    s->set_row(5, 3, {1.0, 2.0, 3.0, 4.0});
    ADD_FAILURE() << "written over a locked cell";
  } catch (const Error& e) {
    EXPECT_FALSE(e.is_workbook_gone());
    EXPECT_THAT(e.description(), ::testing::HasSubstr("セル C5:F5 への書き込み（1, 2, 3, 4）"));
  }
  EXPECT_EQ(s->get(5, 3), CellValue(7.0));
  EXPECT_NO_THROW(s->set_row(5, 3, {1.0, 2.0, 3.0}));
  EXPECT_EQ(s->get(5, 5), CellValue(3.0));
}

// The office's data array deletes the notes of the cells it writes; a cell
// write keeps them. A row with a note keeps it, as cell writes would.
TEST_F(Rows, ANoteInTheRowIsKept) {
  const auto s = sheet("保有株管理");
  for (const int row : {5, 6}) {
    for (int col = 3; col <= 6; ++col) s->set(row, col, "old");
    note(row, 4);
  }
  note(7, 3);  // below the row: no matter
  const std::vector<CellValue> values = {190.5, "", "AAPL", at(2024, 3, 5)};
  for (int col = 3; col <= 6; ++col) s->set(5, col, values[static_cast<std::size_t>(col - 3)]);
  s->set_row(6, 3, values);
  for (int col = 3; col <= 6; ++col) EXPECT_EQ(look(6, col), look(5, col)) << col;
  EXPECT_TRUE(look(6, 4).noted);
}

// Several rows in one data array leave their cells as row writes do; a
// block with a noted row goes row by row and keeps the note; a locked cell
// refuses the whole block, as it refuses a row.
TEST_F(Rows, SeveralRowsGoInOneDataArrayAsRowWritesWould) {
  const auto s = sheet("保有株管理");
  const std::vector<std::vector<CellValue>> rows = {{190.5, "", "AAPL", at(2024, 3, 5)},
                                                    {0.0, CellValue(), "トヨタ自動車", "2024"},
                                                    {1.0, 2.0, 3.0, at(2024, 3, 5, 36000)}};
  for (int row = 5; row <= 12; ++row) {
    for (int col = 3; col <= 6; ++col) s->set(row, col, "old");
  }
  s->set_rows(9, 3, rows);  // from here on the sheet's interfaces are known
  long by_rows = connection()->messages_sent();
  for (int i = 0; i < 3; ++i) s->set_row(5 + i, 3, rows[static_cast<std::size_t>(i)]);
  by_rows = connection()->messages_sent() - by_rows;
  long block = connection()->messages_sent();
  s->set_rows(9, 3, rows);
  block = connection()->messages_sent() - block;
  for (int i = 0; i < 3; ++i) {
    for (int col = 3; col <= 6; ++col) EXPECT_EQ(look(9 + i, col), look(5 + i, col)) << i << col;
  }
  EXPECT_EQ(s->get(12, 3), CellValue("old"));
  // The dates' formats cost the same calls either way.
  EXPECT_LE(block, by_rows - 2 * 3);

  note(10, 4);
  const auto noted = sheet("保有株管理");  // a handle that has not looked for notes yet
  noted->set_rows(9, 3, {{9.0, 9.0, 9.0, 9.0}, {8.0, 8.0, 8.0, 8.0}});
  EXPECT_EQ(s->get(9, 3), CellValue(9.0));
  EXPECT_EQ(s->get(10, 4), CellValue(8.0));
  EXPECT_TRUE(look(10, 4).noted);

  css::util::CellProtection open;
  open.IsLocked = false;
  Reference<css::beans::XPropertySet>(raw_sheet("保有株管理")->getCellRangeByName("C5:F5"),
                                      UNO_QUERY_THROW)
      ->setPropertyValue("CellProtection", css::uno::Any(open));
  Reference<css::util::XProtectable>(raw_sheet("保有株管理"), UNO_QUERY_THROW)->protect("");
  try {
    s->set_rows(5, 3, {{7.0, 7.0, 7.0, 7.0}, {7.0, 7.0, 7.0, 7.0}});
    ADD_FAILURE() << "written over a locked cell";
  } catch (const Error& e) {
    EXPECT_FALSE(e.is_workbook_gone());
    EXPECT_THAT(e.description(), ::testing::HasSubstr("セル C5:F6 への書き込み"));
  }
  EXPECT_EQ(s->get(5, 3), CellValue(190.5));
  EXPECT_EQ(s->get(6, 3), CellValue(0.0));
}

// What the sheet's notes are is asked once, not for every row: no write of
// ours adds a note. A macro may, and after one has run a row with a note is
// again written cell by cell, keeping it.
TEST_F(Rows, ANoteAMacroAddsBetweenTwoRowsIsKept) {
  const auto s = sheet("保有株管理");
  const std::vector<CellValue> values = {190.5, "AAPL", at(2024, 3, 5)};
  for (int col = 3; col <= 5; ++col) s->set(9, col, "old");
  s->set_row(8, 3, values);  // no note on the sheet: the row in one call
  workbook()->run_macro("メモを付ける");
  s->set_row(9, 3, values);
  EXPECT_TRUE(look(9, 4).noted);
  for (int col = 3; col <= 5; ++col) EXPECT_EQ(look(9, col).formula, look(8, col).formula) << col;
  EXPECT_EQ(s->get_block(9, 3, 1, 3).at(9, 5), CellValue(at(2024, 3, 5)));
}

// What a workbook's handlers are told of the host's writes. The sheet's
// "Content changed" event follows the user's input (typed here through the
// document's view) and is called for no write through the API, cell or row;
// a modify listener on the sheet hears each call: one per cell written alone,
// one for a whole row (a date's format adds none), one per cell of a row that
// holds a note (written cell by cell).
class RowsSeenByAHandler : public Rows {
 protected:
  void SetUp() override {
    Rows::SetUp();
    css::beans::PropertyValue entries[2];
    entries[0].Name = "EventType";
    entries[0].Value <<= rtl::OUString("Script");
    entries[1].Name = "Script";
    entries[1].Value <<= office::to_ou(
        "vnd.sun.star.script:Standard.Module1.変更を記録?language=Basic&location=document");
    Reference<css::document::XEventsSupplier>(raw_sheet("保有株管理"), UNO_QUERY_THROW)
        ->getEvents()
        ->replaceByName("OnChange",
                        css::uno::Any(css::uno::Sequence<css::beans::PropertyValue>(entries, 2)));
    // A document's own events run its macros only when the document was
    // loaded with its macros allowed, as a user's workbook is.
    office::store_as(model_, office::file_url(path_));
    office::close(model_);
    css::beans::PropertyValue load[2];
    load[0].Name = "Hidden";
    load[0].Value <<= true;
    load[1].Name = "MacroExecutionMode";
    load[1].Value <<= css::document::MacroExecMode::ALWAYS_EXECUTE_NO_WARN;
    model_.set(css::frame::Desktop::create(connection()->context())
                   ->loadComponentFromURL(office::to_ou(office::file_url(path_)), "_blank", 0,
                                          css::uno::Sequence<css::beans::PropertyValue>(load, 2)),
               UNO_QUERY_THROW);
    office::make_current(model_);
    workbook()->run_macro("変更を聞く");
  }
  void TearDown() override {
    Rows::TearDown();
    std::remove(path_.c_str());
  }
  // What the handlers were told of since the last look: the ranges the
  // sheet's event was called with, and how often the listener was called.
  std::pair<CellValue, CellValue> heard() {
    const auto log = sheet("取引履歴");
    const CellBlock seen = log->get_block(3, 26, 2, 1);
    log->set("Z3", "");
    log->set("Z4", "");
    return {seen.at(3, 26), seen.at(4, 26)};
  }
  // Text typed into a cell by the user, through the document's view.
  void type(const char* address, const char* text) {
    const auto controller = model_->getCurrentController();
    Reference<css::view::XSelectionSupplier>(controller, UNO_QUERY_THROW)
        ->select(
            css::uno::Any(raw_sheet("保有株管理")->getCellRangeByName(office::to_ou(address))));
    css::beans::PropertyValue typed;
    typed.Name = "StringName";
    typed.Value <<= office::to_ou(text);
    css::frame::DispatchHelper::create(connection()->context())
        ->executeDispatch(
            Reference<css::frame::XDispatchProvider>(controller->getFrame(), UNO_QUERY_THROW),
            ".uno:EnterString", "", 0, css::uno::Sequence<css::beans::PropertyValue>(&typed, 1));
  }

  const std::string path_ =
      ::testing::TempDir() + "rows-handler-" + std::to_string(getpid()) + ".ods";
};

TEST_F(RowsSeenByAHandler, OneCallForARowWhereTheWorkbookListens) {
  const auto s = sheet("保有株管理");
  using Heard = std::pair<CellValue, CellValue>;
  note(8, 4);  // before the handle's first row: it asks for the notes once
  type("C30", "typed");
  EXPECT_EQ(s->get("C30"), CellValue("typed"));
  EXPECT_EQ(heard(), Heard("$保有株管理.$C$30;", 1.0)) << "the user's input";

  s->set_row(5, 3, {190.5, 180.0, "", 150.0});
  EXPECT_EQ(heard(), Heard(CellValue(), 1.0)) << "a row";
  for (int col = 3; col <= 6; ++col) s->set(6, col, 1.0);
  EXPECT_EQ(heard(), Heard(CellValue(), 4.0)) << "four cells";
  s->set_row(7, 3, {1.0, at(2024, 3, 5)});
  EXPECT_EQ(heard(), Heard(CellValue(), 1.0)) << "a row with a date";
  s->set_row(8, 3, {1.0, 2.0});
  EXPECT_EQ(heard(), Heard(CellValue(), 2.0)) << "a row with a note";
}

}  // namespace
}  // namespace marrowfen::testing
