// Cell values through the host: what is written reads back as the same kind
// of value, at the cell that was meant.
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>

#include "base/error.h"
#include "host/uno/uno_strings.h"
#include "office_test_base.h"

namespace marrowfen::testing {
namespace {

using namespace std::chrono;

DateTime at(int y, int m, int d, int seconds = 0) {
  return DateTime{year{y} / m / d, std::chrono::seconds{seconds}};
}

class Cells : public OfficeTest {
 protected:
  css::uno::Reference<css::beans::XPropertySet> raw_range(const std::string& sheet,
                                                          const std::string& range) {
    const auto sheets =
        css::uno::Reference<css::sheet::XSpreadsheetDocument>(model_, css::uno::UNO_QUERY_THROW)
            ->getSheets();
    const css::uno::Reference<css::table::XCellRange> s(sheets->getByName(office::to_ou(sheet)),
                                                        css::uno::UNO_QUERY_THROW);
    return {s->getCellRangeByName(office::to_ou(range)), css::uno::UNO_QUERY_THROW};
  }
  void text_format(const css::uno::Reference<css::beans::XPropertySet>& range) {
    const auto formats =
        css::uno::Reference<css::util::XNumberFormatsSupplier>(model_, css::uno::UNO_QUERY_THROW)
            ->getNumberFormats();
    range->setPropertyValue("NumberFormat",
                            css::uno::Any(formats->queryKey("@", css::lang::Locale(), false)));
  }
};

TEST_F(Cells, ReadBackAsWritten) {
  const CellValue cases[] = {
      0.0,
      -1.5,
      1234567.891,
      1e15,
      "AAPL",
      "トヨタ自動車",
      "2024",
      "=1+1",
      "'quoted",
      " 7 ",
      at(2024, 1, 15),
      at(1999, 12, 31),
      at(2024, 3, 5, 36000),
      at(1900, 3, 1),
  };
  const auto s = sheet("保有株管理");
  // Column G as it comes, column H formatted as text (@), where the office
  // takes input literally.
  text_format(raw_range("保有株管理", "H1:H100"));
  int row = 5;
  for (const auto& value : cases) {
    for (const int col : {7, 8}) {
      s->set(row, col, value);
      EXPECT_EQ(s->get(row, col), value) << value.to_display() << " in column " << col;
    }
    ++row;
  }
}

// 0 is data; the empty text and an empty value leave a blank cell.
TEST_F(Cells, ZeroIsDataAndEmptyTextBlanks) {
  const auto s = sheet("保有株管理");
  s->set("F5", 0.0);
  EXPECT_TRUE(s->get("F5").is_number_zero());
  EXPECT_TRUE(s->get("F5").has_data());
  for (const CellValue& blank : {CellValue(""), CellValue()}) {
    s->set("F5", "something");
    s->set("F5", blank);
    EXPECT_TRUE(s->get("F5").is_empty());
  }
  EXPECT_TRUE(s->get("Q100").is_empty());
}

TEST_F(Cells, RowsAndColumnsLandWhereAddressed) {
  const auto s = sheet("保有株管理");
  s->set(2, 3, 1.0);
  s->set("AI5", "ETF");
  s->set(1048576, 1, "last");
  EXPECT_EQ(raw_cell("保有株管理", "C2")->getValue(), 1.0);
  EXPECT_EQ(office::to_utf8(css::uno::Reference<css::text::XText>(raw_cell("保有株管理", "AI5"),
                                                                  css::uno::UNO_QUERY_THROW)
                                ->getString()),
            "ETF");
  EXPECT_EQ(s->get(1048576, 1), CellValue("last"));
}

// A formula reads as what it shows.
TEST_F(Cells, FormulasReadAsTheirResults) {
  const struct {
    const char* formula;
    CellValue expected;
  } cases[] = {
      {"=1+2", 3.0},       {"=\"abc\"", "abc"},
      {"=\"\"", ""},       {"=DATE(2024;1;15)", at(2024, 1, 15)},
      {"=1/0", "#DIV/0!"},
  };
  const auto s = sheet("保有株管理");
  for (const auto& c : cases) {
    raw_cell("保有株管理", "J2")->setFormula(office::to_ou(c.formula));
    EXPECT_EQ(s->get("J2"), c.expected) << c.formula;
  }
}

// A date keeps the author's date format; the serial underneath is the date.
TEST_F(Cells, DatesAreSerialsWithADateFormat) {
  const auto s = sheet("個別株推移");
  s->set("A2", at(2024, 1, 15));
  EXPECT_EQ(raw_cell("個別株推移", "A2")->getValue(), 45306.0);
  s->set("A2", at(2024, 2, 1, 43200));
  EXPECT_EQ(s->get("A2"), CellValue(at(2024, 2, 1, 43200)));
  // The number of a date typed without a date format is a number.
  s->set("B2", 45306.0);
  EXPECT_EQ(s->get("B2"), CellValue(45306.0));
}

TEST_F(Cells, CellsOutsideTheSheetFailNamingSheetAndCell) {
  const auto s = sheet("保有株管理");
  const struct {
    int row, col;
    const char* named;
  } cases[] = {{0, 1, "行 0"}, {1, 0, "列 0"}, {1048577, 1, "A1048577"}, {1, 20000, "1"}};
  for (const auto& c : cases) {
    for (const bool write : {false, true}) {
      try {
        if (write) {
          s->set(c.row, c.col, 1.0);
        } else {
          s->get(c.row, c.col);
        }
        ADD_FAILURE() << "no failure at " << c.row << "," << c.col;
      } catch (const Error& e) {
        EXPECT_NE(e.description().find("保有株管理"), std::string::npos) << e.what();
        EXPECT_NE(e.description().find(c.named), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace marrowfen::testing
