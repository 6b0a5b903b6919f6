// The Excel host against the fake automation server: attaching, sheets, the
// four kinds of cell values both ways, the upward search, macros, failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ole2.h>

#include "base/pending_call.h"
#include "excel_fixture.h"
#include "guard/run_guard.h"
#include "host/excel/text.h"
#include "sync_entries.h"
#include "temp_folder.h"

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

TEST(ExcelAttach, SaysExcelIsNotInstalledForAnUnknownProgId) {
  ComScope com;
  EXPECT_THAT(failure_of([] { excel::attach_excel(fake_options(L"Marrowfen.NoSuchApp")); }),
              HasSubstr("登録されていません"));
}

// One running instance of the fake, with a workbook of its own whose A1 on the
// first sheet says which instance it is.
struct InstanceSpec {
  enum Book { kPortfolio, kOtherBook, kNoBook, kProtectedView };
  Book book;
  FakePresence presence;
  int busy_calls = 0;      // calls it refuses as busy first; -1: every call
  bool hidden = false;     // Application.Visible False: nobody sees it
  bool read_only = false;  // its workbook open read-only
};

struct AttachCase {
  const char* name;
  std::vector<InstanceSpec> instances;  // started in this order
  const char* expected;                 // A1 of the chosen instance, or part of the failure
  // An instance that is busy for a few calls is waited for without a time
  // that a slow machine could run out of (patient_options).
  bool patient = false;
};

using Window = FakePresence::Window;
constexpr FakePresence kClassOnly{true, false, Window::kNone};
constexpr FakePresence kHiddenLeftover{true, false, Window::kHidden};
constexpr FakePresence kOnScreen{false, false, Window::kVisible};
constexpr FakePresence kOnScreenAndClass{true, false, Window::kVisible};
constexpr FakePresence kFileOnly{false, true, Window::kNone};
// As an Excel run as administrator is to a program that is not.
constexpr FakePresence kUnreachable{false, false, Window::kUnreachable};

const AttachCase kAttachCases[] = {
    {"NoneRunning", {}, "Excel が起動していません"},
    {"OneInstance", {{InstanceSpec::kPortfolio, kClassOnly}}, "instance 1"},
    {"HiddenLeftoverFirstThenTheUsersOnScreen",
     {{InstanceSpec::kNoBook, kHiddenLeftover}, {InstanceSpec::kPortfolio, kOnScreenAndClass}},
     "instance 2"},
    {"HiddenLeftoverFirstThenOneFoundByItsWorkbookFile",
     {{InstanceSpec::kNoBook, kHiddenLeftover}, {InstanceSpec::kPortfolio, kFileOnly}},
     "instance 2"},
    {"TheFirstStartedHoldsAnotherBookTheOneOnScreenThePortfolio",
     {{InstanceSpec::kOtherBook, kClassOnly}, {InstanceSpec::kPortfolio, kOnScreen}},
     "instance 2"},
    {"ThePortfolioBehindTheForegroundInstance",
     {{InstanceSpec::kPortfolio, kOnScreen}, {InstanceSpec::kOtherBook, kOnScreen}},
     "instance 1"},
    {"NoPortfolioAnywhereTheForegroundInstance",
     {{InstanceSpec::kOtherBook, kOnScreen}, {InstanceSpec::kOtherBook, kOnScreen}},
     "instance 2"},
    {"RunningWithoutWorkbook",
     {{InstanceSpec::kNoBook, kClassOnly}},
     "開いているブックがありません"},
    {"ProtectedView", {{InstanceSpec::kProtectedView, kOnScreenAndClass}}, "保護ビュー"},
    {"HiddenLeftoverFirstThenProtectedViewOnScreen",
     {{InstanceSpec::kNoBook, kHiddenLeftover}, {InstanceSpec::kProtectedView, kOnScreen}},
     "保護ビュー"},
    {"OnScreenButUnreachable",
     {{InstanceSpec::kPortfolio, kUnreachable}},
     "Excel が管理者として実行されている可能性があります"},
    {"UnreachableOnScreenAndAHiddenLeftoverWithoutWorkbook",
     {{InstanceSpec::kNoBook, kHiddenLeftover}, {InstanceSpec::kPortfolio, kUnreachable}},
     "通常どおり（管理者としてではなく）起動し直し"},
    {"UnreachableOnScreenThePortfolioReachable",
     {{InstanceSpec::kOtherBook, kUnreachable}, {InstanceSpec::kPortfolio, kClassOnly}},
     "instance 2"},
    {"BusyForAWhile", {{InstanceSpec::kPortfolio, kOnScreenAndClass, 3}}, "instance 1", true},
    {"BusyBeyondTheBudget",
     {{InstanceSpec::kPortfolio, kOnScreenAndClass, -1}},
     "Excel が処理中のため応答しません。セルへの入力中なら入力を終え"},
    {"ABusyInstanceInFrontThePortfolioBehind",
     {{InstanceSpec::kOtherBook, kOnScreen, -1}, {InstanceSpec::kPortfolio, kFileOnly}},
     "instance 2"},
    // The workbook the user does not see (a run with nobody at the screen
    // has it open in an instance of its own), or cannot save, is never the
    // one refreshed: the box says why.
    {"ThePortfolioOnlyInAnInstanceNobodySees",
     {{InstanceSpec::kPortfolio, kFileOnly, 0, true}},
     "画面に表示されていない Excel で開かれています"},
    {"ThePortfolioOnlyInAHiddenLeftoverBesideAnotherWorkbookOnScreen",
     {{InstanceSpec::kPortfolio, kHiddenLeftover, 0, true}, {InstanceSpec::kOtherBook, kOnScreen}},
     "画面に表示されていない Excel で開かれています"},
    {"ThePortfolioReadOnlyOnScreen",
     {{InstanceSpec::kPortfolio, kOnScreenAndClass, 0, false, true}},
     "読み取り専用で開かれているため"},
    {"AHiddenCopyFirstAndTheUsersOnScreen",
     {{InstanceSpec::kPortfolio, kFileOnly, 0, true}, {InstanceSpec::kPortfolio, kOnScreen}},
     "instance 2"},
};

void PrintTo(const AttachCase& c, std::ostream* os) { *os << c.name; }

class ExcelAttach : public ::testing::TestWithParam<AttachCase> {};

TEST_P(ExcelAttach, FindsTheInstanceThatHoldsTheWorkbook) {
  ComScope com;
  const AttachCase& c = GetParam();
  std::vector<std::unique_ptr<World>> worlds;
  std::vector<std::unique_ptr<FakeExcelState>> states;
  std::vector<std::unique_ptr<RegisteredFakeExcel>> running;
  for (const InstanceSpec& spec : c.instances) {
    auto& w = *worlds.emplace_back(std::make_unique<World>());
    auto& state = *states.emplace_back(std::make_unique<FakeExcelState>(w.host));
    const int n = static_cast<int>(worlds.size());
    w.host.put("取引履歴", "A1", "instance " + std::to_string(n));
    state.book_name = L"Book" + std::to_wstring(n) + L".xlsm";
    if (spec.book == InstanceSpec::kOtherBook) w.host.data("取引履歴").name = "Sheet1";
    w.host.no_workbook = spec.book == InstanceSpec::kNoBook;
    state.protected_view = spec.book == InstanceSpec::kProtectedView;
    state.busy_calls = spec.busy_calls;
    state.visible = !spec.hidden;
    state.user_control = !spec.hidden;
    state.read_only = spec.read_only;
    running.push_back(std::make_unique<RegisteredFakeExcel>(state, spec.presence));
  }
  const std::string outcome = [&c] {
    try {
      return excel::attach_excel(c.patient ? patient_options() : fake_options())
          ->active_workbook()
          ->sheet_at(1)
          ->get("A1")
          .text();
    } catch (const Error& e) {
      return e.description();
    }
  }();
  EXPECT_THAT(outcome, HasSubstr(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Situations, ExcelAttach, ::testing::ValuesIn(kAttachCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A busy Excel reachable three ways (its window, its workbook file, its
// class) is given the one budget, not a call's patience for each way.
TEST(ExcelAttachBudget, IsOneForAllWaysIn) {
  ComScope com;
  World w;
  FakeExcelState state(w.host);
  state.busy_calls = -1;
  RegisteredFakeExcel excel(state, {true, true, Window::kVisible});
  excel::AttachOptions options = fake_options();
  options.busy = {std::chrono::seconds(30), std::chrono::milliseconds(10)};
  options.busy_budget = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(failure_of([&] { excel::attach_excel(options); }), HasSubstr("処理中"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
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

// Each error value as the cell shows it, the newer ones included; a code
// unknown today still reads as an error, with its number.
TEST_F(ExcelHost, NamesEveryErrorValue) {
  const std::pair<long, const char*> codes[] = {
      {2000, "#NULL!"},      {2007, "#DIV/0!"},   {2015, "#VALUE!"},   {2023, "#REF!"},
      {2029, "#NAME?"},      {2036, "#NUM!"},     {2042, "#N/A"},      {2043, "#GETTING_DATA"},
      {2045, "#SPILL!"},     {2046, "#CONNECT!"}, {2047, "#BLOCKED!"}, {2048, "#UNKNOWN!"},
      {2049, "#FIELD!"},     {2050, "#CALC!"},    {2051, "#BUSY!"},    {2052, "#PYTHON!"},
      {2060, "#ERROR(2060)"}};
  auto s = sheet("保有株管理");
  for (const auto& [code, text] : codes) {
    x.state.raw[{1, 5, 7}] = error_value(code);  // G5
    EXPECT_EQ(s->get("G5"), CellValue(text)) << code;
  }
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

// Excel's busy answers and a macro's errors: what a call comes to.
struct CodeCase {
  const char* name;
  std::function<void(ExcelWorld&)> setup;
  std::function<std::string(Workbook&, Sheet&)> call;  // the value read, or "(done)"
  std::vector<const char*> expected;                   // parts of the value or of the failure
  // Busy for a few calls only: asked with no limit a slow machine could
  // run out of (patient_options); else busy for ever, and the short limit
  // of fake_options ends the wait whatever the machine.
  bool patient = false;
  bool may_pass = false;  // the failure, if any: a later try might not meet it
};

// On the holdings sheet.
std::string read_b5(Workbook&, Sheet& sheet) { return sheet.get("B5").text(); }

std::string write_a2(Workbook&, Sheet& sheet) {
  sheet.set("A2", 155.12);
  return "(done)";
}

std::string run_py_kobetsu(Workbook& book, Sheet&) {
  book.run_macro("py個別株", at_midnight(ymd(2025, 5, 30)));
  return "(done)";
}

std::function<void(ExcelWorld&)> busy(int calls, HRESULT code, bool raised = false) {
  return [=](ExcelWorld& x) {
    x.state.busy_calls = calls;
    x.state.busy_code = code;
    x.state.busy_raised = raised;
  };
}

std::function<void(ExcelWorld&)> macro_raises(const char* description) {
  return [=](ExcelWorld& x) {
    x.w.host.macro_effects["py個別株"] = [=](FakeHost&, const std::optional<DateTime>&) {
      throw Error(description);
    };
  };
}

const CodeCase kCodeCases[] = {
    {"RejectedForAWhile", busy(5, RPC_E_CALL_REJECTED), read_b5, {"AAPL"}, true},
    {"IgnoredForAWhile", busy(5, kVbaIgnore), read_b5, {"AAPL"}, true},
    {"IgnoredAsARaisedErrorForAWhile", busy(5, kVbaIgnore, true), run_py_kobetsu, {"(done)"}, true},
    {"RejectedBeyondTheLimit",
     busy(-1, RPC_E_CALL_REJECTED),
     write_a2,
     {"シート「保有株管理」のセル A2に書き込めません", "処理中のため応答しません"},
     false,
     true},
    {"IgnoredBeyondTheLimitDuringAMacro",
     busy(-1, kVbaIgnore),
     run_py_kobetsu,
     {"マクロ「py個別株」を実行できません", "処理中のため応答しません"},
     false,
     true},
    {"MissingMacro",
     [](ExcelWorld& x) { x.w.host.missing_macros.insert("py個別株"); },
     run_py_kobetsu,
     {"マクロ「py個別株」を実行できません（ブックにないか", "0x800A03EC"}},
    {"MacroErrorWithDescription",
     macro_raises("実行時エラー '11': 0 で除算しました"),
     run_py_kobetsu,
     {"マクロ「py個別株」が失敗しました: 実行時エラー '11': 0 で除算しました (0x800A9C68)"}},
    {"MacroErrorWithoutDescription",
     macro_raises(""),
     run_py_kobetsu,
     {"マクロ「py個別株」の実行中に VBA の実行時エラーが発生しました", "(0x800A9C68)"}},
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class ExcelCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ExcelCodes, AreRetriedOrDescribed) {
  const CodeCase& c = GetParam();
  ExcelWorld x(c.patient ? patient_options() : fake_options());
  x.w.host.put("保有株管理", "B5", "AAPL");
  auto book = x.excel->active_workbook();
  auto holdings = book->sheet("保有株管理");
  c.setup(x);
  std::string outcome;
  try {
    outcome = c.call(*book, *holdings);
  } catch (const Error& e) {
    outcome = e.description();
    EXPECT_EQ(e.may_pass(), c.may_pass) << e.description();
  }
  x.state.busy_calls = 0;
  for (const char* part : c.expected) EXPECT_THAT(outcome, HasSubstr(part));
}

INSTANTIATE_TEST_SUITE_P(Codes, ExcelCodes, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExcelHost, ABlockReadsAsEachCellAloneInAFewCalls) {
  const DateTime dt = at(2024, 3, 5, 10, 30, 15);
  host.put("損益管理", "B5", "AAPL");
  host.put("損益管理", "C5", 12.5);
  host.put("損益管理", "D6", dt);
  host.put("損益管理", "B7", "");
  x.state.raw[{2, 6, 2}] = currency(1234.5678);  // B6
  x.state.raw[{2, 7, 3}] = error_value(2042);    // C7, #N/A
  excel::Variant yes;
  yes.get()->vt = VT_BOOL;
  yes.get()->boolVal = VARIANT_TRUE;
  x.state.raw[{2, 5, 4}] = yes;  // D5
  auto s = sheet("損益管理");
  struct Block {
    int row, col, rows, cols;
  };
  for (const Block& b : {Block{4, 1, 5, 5}, Block{5, 2, 1, 1}, Block{6, 4, 1, 3}}) {
    const int calls_before = x.state.calls;
    const CellBlock block = s->get_block(b.row, b.col, b.rows, b.cols);
    EXPECT_LE(x.state.calls - calls_before, 4);
    ASSERT_EQ(block.rows(), b.rows);
    ASSERT_EQ(block.cols(), b.cols);
    for (int r = b.row; r < b.row + b.rows; ++r) {
      for (int c = b.col; c < b.col + b.cols; ++c) {
        EXPECT_EQ(block.at(r, c), s->get(r, c)) << format_address(r, c);
      }
    }
  }
  EXPECT_EQ(s->get_block(5, 2, 3, 3).at(6, 2), CellValue(1234.5678));
  EXPECT_EQ(s->get_block(5, 2, 3, 3).at(7, 3), CellValue("#N/A"));
  EXPECT_EQ(s->get_block(5, 2, 0, 3).rows(), 0);
}

// While Excel answers, the call it answers is named for the windows; once it
// has answered, nothing is pending.
TEST_F(ExcelHost, EachCallIsPendingWhileExcelAnswersIt) {
  auto book = x.excel->active_workbook();
  auto s = book->sheet("保有株管理");
  s->get("G7");
  s->set("A2", 155.12);
  s->get_block(5, 2, 3, 4);
  book->run_macro("py保有株管理ソート");
  EXPECT_THAT(x.state.pending_seen, ElementsAre("シート「保有株管理」のセル G7 の読み取り",
                                                "シート「保有株管理」のセル A2 への書き込み",
                                                "シート「保有株管理」のセル B5:E7 の読み取り",
                                                "マクロ「py保有株管理ソート」の実行"));
  EXPECT_FALSE(pending_call().has_value());
}

// The program asks a busy Excel until it answers: the notice lets the user
// end the wait, so no limit cuts it short.
TEST(ExcelBusy, IsAskedUntilItAnswersWhenNoLimitIsSet) {
  ComScope com;
  World w;
  FakeExcelState state(w.host);
  RegisteredFakeExcel registered(state);
  excel::AttachOptions options = fake_options();
  options.busy = {std::nullopt, std::chrono::milliseconds(1)};
  auto book = excel::attach_excel(options)->active_workbook();
  w.host.put("保有株管理", "B5", "AAPL");
  auto holdings = book->sheet("保有株管理");
  state.busy_calls = 400;
  EXPECT_EQ(holdings->get("B5"), CellValue("AAPL"));
  EXPECT_EQ(state.busy_calls, 0);
}

// Worksheets.Item says a sheet is missing only when it is; any other failure
// is told as what it is.
struct ItemCase {
  const char* name;
  std::function<void(FakeExcelState&)> setup;
  const char* sheet;
  const char* expected;  // the start of the failure
  const char* also;      // and a part further on
  bool gone;
};

const ItemCase kItemCases[] = {
    {"Missing", [](FakeExcelState&) {}, "資産推移(旧)",
     "シート「資産推移(旧)」がブックにありません", "", false},
    {"Busy", [](FakeExcelState& s) { s.busy_calls = -1; }, "損益管理",
     "シート「損益管理」を開けません: ", "Excel が処理中のため応答しません", false},
    {"WorkbookClosed", close_workbook, "損益管理",
     "ブックが閉じられたため、シート「損益管理」を開けません。ブックを開き直して", "", true},
    {"Disconnected",
     [](FakeExcelState& s) {
       s.gone_code = RPC_E_DISCONNECTED;
       s.gone_raised = false;
       close_workbook(s);
     },
     "損益管理", "ブックが閉じられたため、シート「損益管理」を開けません", "", true},
    {"ExcelGone", [](FakeExcelState& s) { s.excel_gone = true; }, "損益管理",
     "Excel が終了したため、シート「損益管理」を開けません", "", true},
};

void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.name; }

class ExcelSheetLookup : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ExcelSheetLookup, SaysWhatHappened) {
  const ItemCase& c = GetParam();
  ExcelWorld x;
  auto book = x.excel->active_workbook();
  c.setup(x.state);
  try {
    book->sheet(c.sheet);
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_TRUE(e.description().starts_with(c.expected)) << e.description();
    EXPECT_THAT(e.description(), HasSubstr(c.also));
    EXPECT_EQ(e.is_workbook_gone(), c.gone);
  }
  x.state.busy_calls = 0;
}

INSTANTIATE_TEST_SUITE_P(Failures, ExcelSheetLookup, ::testing::ValuesIn(kItemCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every call on a workbook that went away during the run: the workbook
// closed (Excel raising "object required", or its objects disconnected) or
// Excel ended. Each is an Error marked workbook_gone that says so, never a
// crash; a deleted sheet is told as such and leaves the workbook usable.
struct GoneCase {
  const char* name;
  std::function<void(FakeExcelState&)> go;
  const char* start;  // of every description
  bool gone;
};

const GoneCase kGoneCases[] = {
    {"WorkbookClosed", close_workbook, "ブックが閉じられたため、", true},
    {"WorkbookObjectsDisconnected",
     [](FakeExcelState& s) {
       s.gone_code = RPC_E_DISCONNECTED;
       s.gone_raised = false;
       close_workbook(s);
     },
     "ブックが閉じられたため、", true},
    {"ExcelEnded", [](FakeExcelState& s) { s.excel_gone = true; }, "Excel が終了したため、", true},
    {"SheetDeleted", [](FakeExcelState& s) { s.deleted_sheets.insert("保有株管理"); },
     "シート「保有株管理」が削除されたため、", false},
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class ExcelGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(ExcelGone, EveryCallSaysSo) {
  const GoneCase& c = GetParam();
  ExcelWorld x;
  x.w.host.set_active("保有株管理");
  auto book = x.excel->active_workbook();
  auto holdings = book->sheet("保有株管理");
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"get", [&] { holdings->get("G7"); }},
      {"set", [&] { holdings->set("G7", 1.0); }},
      {"get_block", [&] { holdings->get_block(5, 2, 3, 4); }},
      {"end_up", [&] { holdings->end_up(40, 2); }},
      {"row_count", [&] { holdings->row_count(); }},
      {"first_locked",
       [&] {
         holdings->first_locked({CellRange{2, 1}});
       }},
      {"is_active", [&] { holdings->is_active(); }},
      {"activate", [&] { holdings->activate(); }},
  };
  c.go(x.state);
  for (const auto& [what, call] : calls) {
    try {
      call();
      ADD_FAILURE() << what << ": no failure";
    } catch (const Error& e) {
      EXPECT_TRUE(e.description().starts_with(c.start)) << what << ": " << e.description();
      EXPECT_EQ(e.is_workbook_gone(), c.gone) << what;
    }
  }
  if (!c.gone) return;
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { book->run_macro("py保有株管理ソート"); }, [&] { book->identity(); },
           [&] { book->sheet_count(); }, [&] { book->active_sheet(); }}) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_TRUE(e.description().starts_with(c.start)) << e.description();
      EXPECT_TRUE(e.is_workbook_gone());
    }
  }
  EXPECT_THAT(x.w.host.macros(), ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(Ways, ExcelGone, ::testing::ValuesIn(kGoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExcelHost, TheWorkbookIsKnownByItsFullName) {
  EXPECT_EQ(x.excel->active_workbook()->identity(), "C:\\Users\\fake\\Documents\\Pellucine.xlsm");
  x.state.folder = L"https://d.docs.live.net/0123abcd/Documents/";
  EXPECT_EQ(x.excel->active_workbook()->identity(),
            "https://d.docs.live.net/0123abcd/Documents/Pellucine.xlsm");
}

// A workbook on OneDrive is known by its web address to Excel and by its
// synced file to a run with nobody at the screen: the run guard gets the
// file from the sync client's entries, so that both runs have one key.
TEST(ExcelIdentity, OfAWorkbookOnOneDriveIsItsSyncedFile) {
  TempFolder folder;
  SyncEntries sync;
  sync.add(L"Personal", L"https://d.docs.live.net/0123abcd/", folder.make_folder(L"OneDrive"));
  folder.make_folder(L"OneDrive\\Documents");
  const std::wstring local = folder.write(L"OneDrive\\Documents\\Pellucine.xlsm", "x");
  excel::AttachOptions options = fake_options();
  options.sync_folders = sync.key();
  ExcelWorld x(options);
  x.state.folder = L"https://d.docs.live.net/0123abcd/Documents/";
  EXPECT_EQ(x.excel->active_workbook()->identity(), excel::to_utf8(local));
  EXPECT_EQ(guard_key(x.excel->active_workbook()->identity()), guard_key(excel::to_utf8(local)));
  // Not synced here: the web address, as it is.
  x.state.folder = L"https://d.docs.live.net/9876fedc/Documents/";
  EXPECT_EQ(x.excel->active_workbook()->identity(),
            "https://d.docs.live.net/9876fedc/Documents/Pellucine.xlsm");
}

// The user clicks another sheet, or brings another workbook to the front
// (a copy with the same sheets): the sheet is no longer the one Excel's
// macros meet. Activated, it is the active sheet at once while its workbook
// is in front; with another workbook there, it waits for the next macro,
// which brings its workbook back first.
TEST_F(ExcelHost, ASheetIsActiveOnlyInTheWorkbookInFront) {
  World last_year;
  x.state.other_books.push_back({&last_year.host, L"Pellucine 2024.xlsm"});
  auto book = x.excel->active_workbook();
  auto holdings = book->sheet("保有株管理");
  holdings->activate();
  EXPECT_TRUE(holdings->is_active());

  host.set_active("損益管理");
  EXPECT_FALSE(holdings->is_active());
  holdings->activate();
  EXPECT_TRUE(holdings->is_active());

  last_year.host.set_active("保有株管理");
  x.state.active_book = 1;
  EXPECT_FALSE(holdings->is_active());
  EXPECT_EQ(x.excel->active_workbook()->identity(),
            "C:\\Users\\fake\\Documents\\Pellucine 2024.xlsm");
  host.set_active("損益管理");
  holdings->activate();
  EXPECT_EQ(x.state.active_book, 1);
  EXPECT_FALSE(holdings->is_active());
  book->run_macro("py保有株管理ソート");
  EXPECT_EQ(x.state.active_book, 0);
  EXPECT_TRUE(holdings->is_active());
  EXPECT_THAT(last_year.host.trace(), ElementsAre());
}

// The user works in another workbook of the same Excel while the run goes
// on: the run writes into its own workbook without bringing it to the
// front, takes the front for its macros only (with the sheet each works
// on), and at its end gives back the window that was in front, unless the
// user has moved on meanwhile.
struct FrontCase {
  const char* name;
  // After the run's macro, before its end: what the user does.
  std::function<void(FakeExcelState&)> meanwhile;
  int in_front_at_the_start;  // -1: a Protected View window
  int in_front_at_the_end;    // likewise
};

const FrontCase kFrontCases[] = {
    {"GivenBackToTheOtherWorkbook", [](FakeExcelState&) {}, 1, 1},
    {"GivenBackToAProtectedViewWindow", [](FakeExcelState&) {}, -1, -1},
    {"TheUserMovedOnToAThirdWorkbook", [](FakeExcelState& s) { s.active_book = 2; }, 1, 2},
    {"TheOtherWorkbookClosedMeanwhile", [](FakeExcelState& s) { s.other_books[0].open = false; }, 1,
     0},
    {"NeverTakenWhenTheRunsWorkbookWasInFront", [](FakeExcelState&) {}, 0, 0},
};

void PrintTo(const FrontCase& c, std::ostream* os) { *os << c.name; }

class ExcelFront : public ::testing::TestWithParam<FrontCase> {};

TEST_P(ExcelFront, IsTakenOnlyForMacrosAndGivenBackAtTheEnd) {
  const FrontCase& c = GetParam();
  ComScope com;
  World w, household, notes;
  FakeExcelState state(w.host);
  state.other_books.push_back({&household.host, L"家計簿.xlsx"});
  state.other_books.push_back({&notes.host, L"メモ.xlsx"});
  RegisteredFakeExcel registered(state);
  auto book = excel::attach_excel(fake_options())->active_workbook();
  auto holdings = book->sheet("保有株管理");
  w.host.set_active("損益管理");
  if (c.in_front_at_the_start < 0) {
    state.protected_view = true;
  } else {
    state.active_book = c.in_front_at_the_start;
  }
  int in_front_for_the_macro = -1;
  std::string sheet_for_the_macro;
  w.host.macro_effects["py保有株管理ソート"] = [&](FakeHost& h, const auto&) {
    in_front_for_the_macro = state.protected_view ? -1 : state.active_book;
    sheet_for_the_macro = h.active_name();
  };

  holdings->activate();
  holdings->set("A2", 155.12);
  if (c.in_front_at_the_start != 0) {
    EXPECT_EQ(state.protected_view ? -1 : state.active_book, c.in_front_at_the_start);
    EXPECT_EQ(w.host.active_name(), "損益管理");
  }
  EXPECT_EQ(w.host.cell("保有株管理", "A2"), CellValue(155.12));
  if (!holdings->is_active()) holdings->activate();
  book->run_macro("py保有株管理ソート");
  EXPECT_EQ(in_front_for_the_macro, 0);
  EXPECT_EQ(sheet_for_the_macro, "保有株管理");
  holdings->set("A3", 1.0);
  c.meanwhile(state);
  holdings.reset();
  book.reset();

  EXPECT_EQ(state.protected_view ? -1 : state.active_book, c.in_front_at_the_end);
  EXPECT_THAT(state.runs_behind, ElementsAre());
  EXPECT_THAT(household.host.trace(), ElementsAre());
  EXPECT_THAT(notes.host.trace(), ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(Cases, ExcelFront, ::testing::ValuesIn(kFrontCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The instance is named by its process, the same in every process that
// looks at it, whichever of its windows Application.Hwnd names.
TEST(ExcelApplication, IsNamedByItsProcess) {
  ComScope com;
  World w;
  FakeExcelState state(w.host);
  RegisteredFakeExcel registered(state, {true, false, Window::kVisible});
  EXPECT_EQ(excel::attach_excel(fake_options())->active_workbook()->application(),
            "excel:" + std::to_string(GetCurrentProcessId()));
  state.main_window = nullptr;  // no window to learn it from
  EXPECT_EQ(excel::attach_excel(fake_options())->active_workbook()->application(), "");
}

// The first cell, in the ranges' order and then reading order, that a
// protected sheet keeps locked; Range.Locked is Null for a mixed range.
struct LockCase {
  const char* name;
  std::function<void(FakeHost&, FakeExcelState&)> setup;
  std::vector<CellRange> ranges;
  std::optional<CellAddress> expected;
};

void protect(FakeHost& host, std::initializer_list<const char*> unlocked) {
  host.protected_sheets.insert("保有株管理");
  for (const char* range : unlocked) host.unlock("保有株管理", range);
}

const LockCase kLockCases[] = {
    {"NotProtected", [](FakeHost&, FakeExcelState&) {}, {{2, 1}, {5, 7, 10, 1}}, std::nullopt},
    {"EveryCellLocked",
     [](FakeHost& h, FakeExcelState&) { protect(h, {}); },
     {{5, 7, 10, 1}, {2, 1}},
     CellAddress{5, 7}},
    {"TheWrittenCellsUnlocked",
     [](FakeHost& h, FakeExcelState&) {
       protect(h, {"A2", "B5:X30"});
     },
     {{2, 1}, {5, 7, 26, 1}, {5, 21, 26, 4}},
     std::nullopt},
    {"OneLockedCellInAMixedBlock",
     [](FakeHost& h, FakeExcelState&) {
       protect(h, {"A2", "G5:H8", "G9", "G10:H30"});
     },
     {{2, 1}, {5, 7, 26, 2}},
     CellAddress{9, 8}},
    {"TheFirstRangeInOrder",
     [](FakeHost& h, FakeExcelState&) { protect(h, {"G5:G30"}); },
     {{5, 7, 26, 1}, {5, 21, 26, 1}, {2, 1}},
     CellAddress{5, 21}},
    {"LockedInTheLastColumnOfARow",
     [](FakeHost& h, FakeExcelState&) { protect(h, {"A5:W5"}); },
     {{5, 1, 1, 24}},
     CellAddress{5, 24}},
    {"UserInterfaceOnly",
     [](FakeHost& h, FakeExcelState& s) {
       protect(h, {});
       s.interface_only.insert("保有株管理");
     },
     {{2, 1}},
     std::nullopt},
    {"NothingToWrite", [](FakeHost& h, FakeExcelState&) { protect(h, {}); }, {}, std::nullopt},
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class ExcelLocks : public ::testing::TestWithParam<LockCase> {};

TEST_P(ExcelLocks, FindTheFirstLockedCell) {
  const LockCase& c = GetParam();
  ExcelWorld x;
  c.setup(x.w.host, x.state);
  auto holdings = x.excel->active_workbook()->sheet("保有株管理");
  const int calls_before = x.state.calls;
  EXPECT_EQ(holdings->first_locked(c.ranges), c.expected);
  EXPECT_LE(x.state.calls - calls_before, 60);  // halving, not cell by cell
}

INSTANTIATE_TEST_SUITE_P(Cases, ExcelLocks, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marrowfen::testing
