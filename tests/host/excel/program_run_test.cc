// Marrowfen.exe against the fake across processes, where the run meets Excel
// as the user leaves it: a second start on a workbook already being
// refreshed, Excel busy while the user types in a cell, the workbook closed
// during the run, and an Excel on screen the program cannot reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "excel_fixture.h"
#include "host/excel/text.h"
#include "started_program.h"

namespace marrowfen::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

ProgramRun run_marrowfen(const wchar_t* my_name, const Meanwhile& meanwhile = {}) {
  return run_program(windows_path(MARROWFEN_EXE), my_name, {}, meanwhile);
}

class RunAgainstExcel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!prog_id.ours()) GTEST_SKIP() << "Excel.Application is registered on this machine";
  }
  // No macro of the workbook ran while another workbook was in front.
  void TearDown() override {
    SetEnvironmentVariableW(L"MARROWFEN_NOTICE_AFTER_MS", nullptr);
    EXPECT_THAT(state.runs_behind, ::testing::IsEmpty());
  }

  void holdings_with_a_position() {
    w.host.put("保有株管理", "A2", 150.0);
    w.host.put("保有株管理", "B5", "AAPL");
    w.host.put("保有株管理", "F5", 10.0);
    w.host.set_active("保有株管理");
  }

  ComScope com;
  ExcelProgId prog_id;
  World w;
  FakeExcelState state{w.host};
  std::optional<RegisteredFakeExcel> registered{std::in_place, state};
};

// While one run is inside the workbook's first macro, a second start on the
// same workbook runs no macro and writes no cell: it says that a refresh of
// this workbook is already running, and ends with status 1. The first run
// goes on as it would alone.
TEST_F(RunAgainstExcel, ASecondStartOnTheSameWorkbookTouchesNothing) {
  holdings_with_a_position();
  std::optional<ProgramRun> second;
  w.host.macro_effects["py保有株管理フィルタ解除"] = [&](FakeHost&, const auto&) {
    if (!second) second = run_marrowfen(L"保有株管理");
  };
  const ProgramRun first = run_marrowfen(L"保有株管理");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->exit_code, 1u);
  // The rate (which no service answers here) is no longer needed: its box is
  // dropped with it.
  ASSERT_EQ(second->boxes.size(), 1u);
  EXPECT_THAT(second->boxes[0],
              HasSubstr("エラー: このブックは、いま別の Marrowfen が更新しています"));
  EXPECT_THAT(second->err, HasSubstr("別の Marrowfen が更新しています"));
  // The first run's macros, each once: the quote fails, after which the
  // closing sort runs.
  EXPECT_THAT(w.host.macros(),
              ElementsAre("macro py保有株管理フィルタ解除", "macro py保有株管理自動計算解除",
                          "macro py保有株管理ソート2", "macro py保有株管理ソート"));
  EXPECT_THAT(w.host.trace({HostOp::kWrite}), ElementsAre());
  EXPECT_EQ(first.exit_code, 1u);  // the quote of AAPL fails
}

// Excel refuses every call, as it does while a cell is being typed into,
// until the test has seen the notice come up after its delay and say what to
// do (the user then finishes typing): the run goes on once Excel answers,
// however long that took. Excel is made to answer after a minute without a
// notice only so that a fault ends the test rather than hanging it.
TEST_F(RunAgainstExcel, ABusyExcelIsWaitedForWithTheNoticeUp) {
  SetEnvironmentVariableW(L"MARROWFEN_NOTICE_AFTER_MS", L"300");
  std::wstring notice_text;
  const auto hang_bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  state.busy_until = hang_bound;
  const ProgramRun run = run_marrowfen(L"買いウォッチ", [&](HANDLE process) {
    if (HWND notice = notice_of(process); notice != nullptr && notice_text.empty()) {
      notice_text = text_of(GetWindow(notice, GW_CHILD));
      state.busy_until = {};
    }
  });
  EXPECT_THAT(excel::to_utf8(notice_text),
              HasSubstr("セルに入力中なら入力を終え（Enter キー）、ダイアログが開いていれば"
                        "閉じてください。"));
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_EQ(run.boxes[1], "確認: 終了しました");
}

// The user closes the workbook right after the run's first macro: the error
// box says so, the run ends with status 1, and no macro runs after it.
TEST_F(RunAgainstExcel, AWorkbookClosedDuringTheRunEndsInTheErrorBox) {
  holdings_with_a_position();
  w.host.macro_effects["py保有株管理フィルタ解除"] = [&](FakeHost&, const auto&) {
    close_workbook(state);
  };
  const ProgramRun run = run_marrowfen(L"保有株管理");
  EXPECT_EQ(run.exit_code, 1u);
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_TRUE(run.boxes[1].starts_with("エラー: ブックが閉じられたため、")) << run.boxes[1];
  EXPECT_THAT(run.err, HasSubstr("marrowfen: ブックが閉じられたため、"));
  EXPECT_THAT(w.host.macros(), ElementsAre("macro py保有株管理フィルタ解除"));
}

// Excel's window is on screen but gives the program nothing, as an Excel run
// as administrator does: the box says so and what to do.
TEST_F(RunAgainstExcel, AnExcelOnScreenThatCannotBeReachedIsExplained) {
  registered.reset();
  RegisteredFakeExcel on_screen(state, {false, false, FakePresence::Window::kUnreachable});
  const ProgramRun run = run_marrowfen(L"all");
  EXPECT_EQ(run.exit_code, 1u);
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_THAT(run.boxes[1], HasSubstr("Excel が管理者として実行されている可能性があります"));
  EXPECT_THAT(run.boxes[1], HasSubstr("管理者としてではなく"));
}

}  // namespace
}  // namespace marrowfen::testing
