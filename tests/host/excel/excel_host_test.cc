// The Excel host against the fake automation server: attaching, sheets, the
// four kinds of cell values both ways, the upward search, macros, failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ole2.h>

#include "excel_fixture.h"

namespace marrowfen::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.description();
  }
  return "(no failure)";
}

class ExcelHost : public ::testing::Test {
 protected:
  ExcelWorld x;
  FakeHost& host = x.w.host;
  std::unique_ptr<Sheet> sheet(const char* name) { return x.excel->active_workbook()->sheet(name); }
};

TEST(ExcelAttach, SaysToStartExcelWhenNoneIsRunning) {
  ComScope com;
  EXPECT_THAT(failure_of([] { excel::attach_excel(fake_options(kAbsentClsid)); }),
              HasSubstr("Excel が起動していません"));
}

TEST(ExcelAttach, SaysExcelIsNotInstalledForAnUnknownProgId) {
  ComScope com;
  EXPECT_THAT(failure_of([] { excel::attach_excel(fake_options(L"Marrowfen.NoSuchApp")); }),
              HasSubstr("登録されていません"));
}

TEST_F(ExcelHost, NoOpenWorkbookIsAFailure) {
  host.no_workbook = true;
  EXPECT_THAT(failure_of([&] { x.excel->active_workbook(); }),
              HasSubstr("開いているブックがありません"));
}

TEST_F(ExcelHost, SheetsByPositionByNameAndTheActiveOne) {
  auto book = x.excel->active_workbook();
  EXPECT_EQ(book->sheet_count(), 7);
  EXPECT_EQ(book->sheet_at(1)->name(), "取引履歴");
  EXPECT_EQ(book->sheet_at(7)->name(), "個別株推移");
  EXPECT_EQ(book->sheet("損益管理")->name(), "損益管理");
  book->sheet("買いウォッチ")->activate();
  EXPECT_EQ(host.active_name(), "買いウォッチ");
  EXPECT_EQ(book->active_sheet()->name(), "買いウォッチ");
}

TEST_F(ExcelHost, AMissingSheetIsNamedInTheFailure) {
  auto book = x.excel->active_workbook();
  EXPECT_EQ(failure_of([&] { book->sheet("資産推移(旧)"); }),
            "シート「資産推移(旧)」がブックにありません");
  EXPECT_THAT(failure_of([&] { book->sheet_at(8); }), HasSubstr("8 番目のシート"));
}

TEST_F(ExcelHost, AHandleStaysOnItsSheetWhenAnotherIsActivated) {
  auto book = x.excel->active_workbook();
  auto holdings = book->sheet("保有株管理");
  book->sheet("損益管理")->activate();
  holdings->set("A2", 155.12);
  EXPECT_EQ(host.cell("保有株管理", "A2"), CellValue(155.12));
  EXPECT_TRUE(host.cell("損益管理", "A2").is_empty());
}

excel::Variant currency(double d) {
  excel::Variant v;
  v.get()->vt = VT_CY;
  VarCyFromR8(d, &v.get()->cyVal);
  return v;
}

excel::Variant error_value(long code) {
  excel::Variant v;
  v.get()->vt = VT_ERROR;
  v.get()->scode = static_cast<SCODE>(0x800A0000L + code);
  return v;
}

TEST_F(ExcelHost, ReadsEachKindOfValue) {
  const DateTime dt = at(2024, 3, 5, 10, 30, 15);
  host.put("保有株管理", "B5", "AAPL");
  host.put("保有株管理", "F5", 12.5);
  host.put("保有株管理", "A40", dt);
  x.state.raw[{1, 6, 6}] = currency(1234.5);   // F6, a currency-formatted cell
  x.state.raw[{1, 7, 6}] = error_value(2042);  // F7, #N/A
  auto s = sheet("保有株管理");
  EXPECT_TRUE(s->get("B4").is_empty());
  EXPECT_EQ(s->get("B5"), CellValue("AAPL"));
  EXPECT_EQ(s->get("F5"), CellValue(12.5));
  EXPECT_EQ(s->get("A40"), CellValue(dt));
  EXPECT_EQ(s->get("F6"), CellValue(1234.5));
  EXPECT_EQ(s->get("F7"), CellValue("#N/A"));
}

TEST_F(ExcelHost, WritesEachKindAsExcelStoresIt) {
  struct Case {
    const char* address;
    CellValue value;
    VARTYPE sent;
  };
  const DateTime dt = at(2025, 6, 2, 0, 0, 0);
  const Case cases[] = {{"G5", 190.25, VT_R8},
                        {"AI5", "Technology", VT_BSTR},
                        {"A41", dt, VT_DATE},
                        {"U5", "", VT_EMPTY}};
  host.put("損益管理", "U5", 0.42);  // to be blanked
  auto s = sheet("損益管理");
  for (const Case& c : cases) {
    s->set(c.address, c.value);
    const CellAddress a = parse_address(c.address);
    EXPECT_EQ((x.state.put_types[{2, a.row, a.col}]), c.sent) << c.address;
    const CellValue expected = c.sent == VT_EMPTY ? CellValue() : c.value;
    EXPECT_EQ(host.cell("損益管理", c.address), expected) << c.address;
    EXPECT_EQ(s->get(c.address), expected) << c.address;
  }
}

TEST_F(ExcelHost, UpwardSearchFindsTheNearestFilledCellAbove) {
  for (int row : {2, 3, 4, 10}) host.put("資産推移", row, 1, 1.0);
  auto s = sheet("資産推移");
  const int bottom = s->row_count();
  EXPECT_EQ(bottom, 1048576);
  struct Case {
    int row, col, expected;
  };
  // From 4 Excel's own search would stop at 2, the top of the block.
  for (const Case& c : {Case{bottom, 1, 10}, Case{10, 1, 4}, Case{5, 1, 4}, Case{4, 1, 3},
                        Case{2, 1, 1}, Case{bottom, 2, 1}}) {
    EXPECT_EQ(s->end_up(c.row, c.col), c.expected) << c.row << "," << c.col;
  }
}

TEST_F(ExcelHost, RunsMacrosOfThisWorkbookWithNoneOrADateArgument) {
  auto book = x.excel->active_workbook();
  book->run_macro("py売りイベント停止");
  book->run_macro("py個別株", at_midnight(ymd(2025, 5, 30)));
  EXPECT_THAT(x.state.run_names,
              ElementsAre(L"'Pellucine.xlsm'!py売りイベント停止", L"'Pellucine.xlsm'!py個別株"));
  EXPECT_THAT(x.state.run_arg_types,
              ElementsAre(std::vector<VARTYPE>{}, std::vector<VARTYPE>{VT_DATE}));
  EXPECT_THAT(host.macros(),
              ElementsAre("macro py売りイベント停止", "macro py個別株 2025-05-30 00:00:00"));
}

TEST_F(ExcelHost, QuotesTheWorkbookNameInTheMacroReference) {
  x.state.book_name = L"Bob's 株.xlsm";
  x.excel->active_workbook()->run_macro("py損益管理ソート");
  EXPECT_THAT(x.state.run_names, ElementsAre(L"'Bob''s 株.xlsm'!py損益管理ソート"));
}

TEST_F(ExcelHost, MacroFailuresNameTheMacroAndCarryExcelsDescription) {
  host.missing_macros.insert("py損益管理ソート2");
  host.macro_effects["py個別株"] = [](FakeHost&, const std::optional<DateTime>&) {
    throw Error("実行時エラー '11': 0 で除算しました");
  };
  auto book = x.excel->active_workbook();
  const std::string missing = failure_of([&] { book->run_macro("py損益管理ソート2"); });
  EXPECT_THAT(missing, HasSubstr("マクロ「py損益管理ソート2」を実行できません（ブックにないか"));
  EXPECT_THAT(missing, HasSubstr("0x800A03EC"));
  const std::string raised =
      failure_of([&] { book->run_macro("py個別株", at_midnight(ymd(2025, 5, 30))); });
  EXPECT_THAT(raised,
              HasSubstr("マクロ「py個別株」が失敗しました: 実行時エラー '11': 0 で除算しました"));
}

TEST_F(ExcelHost, ABusyApplicationIsAskedAgain) {
  host.put("保有株管理", "B5", "AAPL");
  auto s = sheet("保有株管理");
  x.state.busy_calls = 5;
  EXPECT_EQ(s->get("B5"), CellValue("AAPL"));
  EXPECT_EQ(x.state.busy_calls, 0);
}

TEST_F(ExcelHost, AnApplicationBusyBeyondTheLimitIsAFailureNamingTheCell) {
  auto s = sheet("保有株管理");
  x.state.busy_calls = -1;
  const std::string failure = failure_of([&] { s->set("A2", 155.12); });
  x.state.busy_calls = 0;
  EXPECT_THAT(failure, HasSubstr("シート「保有株管理」のセル A2に書き込めません"));
  EXPECT_THAT(failure, HasSubstr("処理中のため応答しません"));
}

}  // namespace
}  // namespace marrowfen::testing
