// Marrowfen.exe itself, started as the user starts it, attaching to the fake
// application by the name "Excel.Application" across two processes. The quote
// service is unreachable here, so every run begins with the rate-failure box;
// the test presses OK on each box the program shows and records its text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "excel_fixture.h"
#include "host/excel/text.h"

namespace marrowfen::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Points the ProgID at the fake while it lives. A machine with a real Excel
// registered is left alone: the test is skipped there.
class ExcelProgId {
 public:
  ExcelProgId() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Excel.Application", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
      RegCloseKey(key);
      return;
    }
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Excel.Application\\CLSID", 0, nullptr, 0, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return;
    }
    const std::wstring clsid = kFakeExcelClsid;
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                   static_cast<DWORD>((clsid.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    ours_ = true;
  }
  ~ExcelProgId() {
    if (ours_) RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Excel.Application");
  }
  bool ours() const { return ours_; }

 private:
  bool ours_ = false;
};

std::wstring text_of(HWND hwnd) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(hwnd, buffer, 1024);
  return buffer;
}

std::wstring windows_path(std::string path) {
  if (path.starts_with("/")) path = "Z:" + path;  // wine's view of the Unix root
  for (char& c : path) c = c == '/' ? '\\' : c;
  return excel::to_wide(path);
}

struct ProgramRun {
  DWORD exit_code = 0;
  std::vector<std::wstring> boxes;  // title: text
};

// Serves the fake's calls (they arrive as window messages of this thread)
// while the program runs, and answers its boxes.
ProgramRun run_program(const std::wstring& my_name) {
  SetEnvironmentVariableW(L"MY_NAME", my_name.c_str());
  SetEnvironmentVariableW(L"MARROWFEN_MARKET_URL", L"http://127.0.0.1:9/");
  std::wstring command = L"\"" + windows_path(MARROWFEN_EXE) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ProgramRun run;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    ADD_FAILURE() << "cannot start " << MARROWFEN_EXE;
    return run;
  }
  while (MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    HWND box = FindWindowW(L"#32770", nullptr);
    DWORD owner_pid = 0;
    if (box != nullptr) GetWindowThreadProcessId(box, &owner_pid);
    // A box is answered once it is on screen: before that its text may not be
    // filled in yet.
    if (box != nullptr && owner_pid == pi.dwProcessId && IsWindowVisible(box) &&
        !text_of(GetDlgItem(box, 0xFFFF)).empty()) {
      run.boxes.push_back(text_of(box) + L": " + text_of(GetDlgItem(box, 0xFFFF)));
      SendMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }
  GetExitCodeProcess(pi.hProcess, &run.exit_code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return run;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!prog_id.ours()) GTEST_SKIP() << "Excel.Application is registered on this machine";
  }
  ComScope com;
  ExcelProgId prog_id;
  World w;
  FakeExcelState state{w.host};
  RegisteredFakeExcel registered{state};
};

const std::wstring kRateFailure = L"確認: ドル円レートが取得できません！\n";

TEST_F(Program, AnEmptyWatchListEndsWithTheCompletionMessage) {
  const ProgramRun run = run_program(L"買いウォッチ");
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_TRUE(run.boxes[0].starts_with(kRateFailure));
  EXPECT_EQ(run.boxes[1], L"確認: 終了しました");
  EXPECT_THAT(w.host.trace(), ElementsAre());
}

TEST_F(Program, AnotherWorkbookGetsTheInstructionMessage) {
  w.host.data("取引履歴").name = "Sheet1";
  const ProgramRun run = run_program(L"all");
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_THAT(excel::to_utf8(run.boxes[1]),
              HasSubstr("「Pellucine.xlsm」がアクティブになっていません！"));
  EXPECT_THAT(w.host.trace(), ElementsAre());
}

TEST_F(Program, AFailingQuoteEndsTheRunAfterTheMacrosBeforeIt) {
  w.host.put("保有株管理", "A2", 150.0);
  w.host.put("保有株管理", "B5", "AAPL");
  w.host.put("保有株管理", "F5", 10.0);
  w.host.set_active("保有株管理");
  const ProgramRun run = run_program(L"保有株管理");
  EXPECT_NE(run.exit_code, 0u);
  EXPECT_EQ(run.boxes.size(), 1u);  // no completion message
  EXPECT_THAT(w.host.macros(),
              ElementsAre("macro py保有株管理フィルタ解除", "macro py保有株管理自動計算解除",
                          "macro py保有株管理ソート2"));
  EXPECT_EQ(w.host.cell("保有株管理", "A2"), CellValue(150.0));  // no rate: A2 kept
}

}  // namespace
}  // namespace marrowfen::testing
