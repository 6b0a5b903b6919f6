// Block reads through the host: every kind of cell reads in a block exactly
// as a read of the cell alone gives it, whatever the block's shape.
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <functional>

#include "base/error.h"
#include "host/uno/uno_strings.h"
#include "office_test_base.h"

namespace marrowfen::testing {
namespace {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;
using CellRef = Reference<css::table::XCell>;
using ::testing::HasSubstr;

DateTime at(int y, int m, int d, int seconds = 0) {
  return DateTime{std::chrono::year{y} / m / d, std::chrono::seconds{seconds}};
}

class Blocks : public OfficeTest {
 public:
  sal_Int32 format_key(const char* code) {
    const auto formats =
        Reference<css::util::XNumberFormatsSupplier>(model_, UNO_QUERY_THROW)->getNumberFormats();
    const auto text = rtl::OUString::createFromAscii(code);
    sal_Int32 key = formats->queryKey(text, css::lang::Locale(), false);
    if (key < 0) key = formats->addNew(text, css::lang::Locale());
    return key;
  }
  void format(const CellRef& cell, const char* code) {
    Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)
        ->setPropertyValue("NumberFormat", css::uno::Any(format_key(code)));
  }
  // Stores the text as it is, without the input parsing of setFormula.
  static void text(const CellRef& cell, const char* value) {
    Reference<css::text::XText>(cell, UNO_QUERY_THROW)->setString(office::to_ou(value));
  }
  static void formula(const CellRef& cell, const char* value) {
    cell->setFormula(office::to_ou(value));
  }
};

// Every kind of cell, laid out row by row three to a row from B2, so that the
// block mixes kinds and formats within rows and columns alike.
TEST_F(Blocks, EveryKindReadsAsTheCellAlone) {
  const struct {
    const char* kind;
    std::function<void(Blocks&, const CellRef&)> fill;
    CellValue expected;
  } cases[] = {
      {"empty", [](Blocks&, const CellRef&) {}, CellValue()},
      {"zero", [](Blocks&, const CellRef& c) { c->setValue(0); }, 0.0},
      {"number", [](Blocks&, const CellRef& c) { c->setValue(-1234.5); }, -1234.5},
      {"percent", [](Blocks& t, const CellRef& c) { c->setValue(0.25), t.format(c, "0.00%"); },
       0.25},
      {"text", [](Blocks&, const CellRef& c) { text(c, "トヨタ自動車"); }, "トヨタ自動車"},
      {"digits as text", [](Blocks&, const CellRef& c) { text(c, "2024"); }, "2024"},
      {"digits typed as text", [](Blocks&, const CellRef& c) { formula(c, "'7203"); }, "7203"},
      {"apostrophe", [](Blocks&, const CellRef& c) { text(c, "'quoted"); }, "'quoted"},
      {"apostrophe in a text format",
       [](Blocks& t, const CellRef& c) { t.format(c, "@"), text(c, "'kept"); }, "'kept"},
      {"formula as text", [](Blocks&, const CellRef& c) { text(c, "=1+1"); }, "=1+1"},
      {"two lines", [](Blocks&, const CellRef& c) { text(c, "上\n下"); }, "上\n下"},
      {"date", [](Blocks& t, const CellRef& c) { c->setValue(45306), t.format(c, "YYYY-MM-DD"); },
       at(2024, 1, 15)},
      {"date-time",
       [](Blocks& t, const CellRef& c) { c->setValue(45306.5), t.format(c, "YYYY/MM/DD HH:MM"); },
       at(2024, 1, 15, 43200)},
      {"time of day", [](Blocks& t, const CellRef& c) { c->setValue(0.5), t.format(c, "HH:MM"); },
       0.5},
      {"formula number", [](Blocks&, const CellRef& c) { formula(c, "=1+2"); }, 3.0},
      {"formula text", [](Blocks&, const CellRef& c) { formula(c, "=\"abc\""); }, "abc"},
      {"formula empty text", [](Blocks&, const CellRef& c) { formula(c, "=\"\""); }, ""},
      {"formula error", [](Blocks&, const CellRef& c) { formula(c, "=1/0"); }, "#DIV/0!"},
      {"formula not available", [](Blocks&, const CellRef& c) { formula(c, "=NA()"); }, "#N/A"},
      {"formula date", [](Blocks&, const CellRef& c) { formula(c, "=DATE(2024;3;5)"); },
       at(2024, 3, 5)},
      {"formula of an empty cell", [](Blocks&, const CellRef& c) { formula(c, "=Z999"); }, 0.0},
      {"formula truth", [](Blocks&, const CellRef& c) { formula(c, "=1=1"); }, 1.0},
  };
  constexpr int kTop = 2, kLeft = 2, kPerRow = 3;
  const int count = static_cast<int>(std::size(cases));
  const int rows = (count + kPerRow - 1) / kPerRow;
  const auto place = [&](int i) { return CellAddress{kTop + i / kPerRow, kLeft + i % kPerRow}; };
  for (int i = 0; i < count; ++i) {
    cases[i].fill(*this, raw_cell("保有株管理", format_address(place(i).row, place(i).col)));
  }

  const auto s = sheet("保有株管理");
  const CellBlock block = s->get_block(kTop, kLeft, rows, kPerRow);
  ASSERT_EQ(block.rows(), rows);
  ASSERT_EQ(block.cols(), kPerRow);
  for (int i = 0; i < count; ++i) {
    const auto [row, col] = place(i);
    const CellValue alone = s->get(row, col);
    EXPECT_EQ(alone, cases[i].expected) << cases[i].kind;
    EXPECT_EQ(block.at(row, col), alone) << cases[i].kind;
    EXPECT_EQ(s->get_block(row, col, 1, 1).at(row, col), alone)
        << cases[i].kind << ", block of one";
  }

  // A block reaching well beyond the used area, from A1: every cell as read alone.
  const CellBlock wide = s->get_block(1, 1, rows + 30, kPerRow + 6);
  for (int row = 1; row <= wide.last_row(); ++row) {
    for (int col = 1; col < 1 + wide.cols(); ++col) {
      EXPECT_EQ(wide.at(row, col), s->get(row, col)) << format_address(row, col);
    }
  }
}

// A column of dates under a heading, numbers beside it in another format:
// the formats are told apart per cell, not per block.
TEST_F(Blocks, DatesAndNumbersSideBySide) {
  const auto s = sheet("個別株推移");
  s->set("A1", "日付");
  for (int row = 2; row <= 30; ++row) {
    s->set(row, 1, at(2024, 1, row));
    s->set(row, 2, static_cast<double>(45000 + row));
  }
  const CellBlock block = s->get_block(1, 1, 31, 3);
  EXPECT_EQ(block.at(1, 1), CellValue("日付"));
  for (int row = 2; row <= 30; ++row) {
    EXPECT_EQ(block.at(row, 1), CellValue(at(2024, 1, row))) << row;
    EXPECT_EQ(block.at(row, 2), CellValue(static_cast<double>(45000 + row))) << row;
    EXPECT_TRUE(block.at(row, 3).is_empty()) << row;
  }
  EXPECT_TRUE(block.at(31, 1).is_empty());
}

TEST_F(Blocks, ShapesAtTheEdges) {
  const auto s = sheet("保有株管理");
  s->set(1048576, 1, "last");
  const CellBlock bottom = s->get_block(1048575, 1, 2, 1);
  EXPECT_TRUE(bottom.at(1048575, 1).is_empty());
  EXPECT_EQ(bottom.at(1048576, 1), CellValue("last"));

  const CellBlock none = s->get_block(5, 2, 0, 5);
  EXPECT_EQ(none.rows(), 0);

  for (const auto& [row, col, rows, named] :
       {std::tuple{0, 1, 3, "行 0"}, std::tuple{1048576, 1, 2, "A1048577"}}) {
    try {
      s->get_block(row, col, rows, 1);
      ADD_FAILURE() << named;
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr("保有株管理")) << e.what();
      EXPECT_THAT(e.description(), HasSubstr(named)) << e.what();
    }
  }
}

}  // namespace
}  // namespace marrowfen::testing
