// Marrowfen.exe itself, started as the user starts it (a GUI program with no
// console), attaching to the fake application by the name "Excel.Application"
// across two processes. The quote service is unreachable here, so every run
// begins with the rate-failure box; the test presses OK on each box the
// program shows and records its text, and reads what it wrote to standard
// error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "base/version.h"
#include "excel_fixture.h"
#include "host/excel/text.h"

namespace marrowfen::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The class the ProgID names, or "" when it names none.
std::wstring registered_class() {
  wchar_t clsid[64] = {};
  LONG size = sizeof clsid;
  if (RegQueryValueW(HKEY_CLASSES_ROOT, L"Excel.Application\\CLSID", clsid, &size) !=
      ERROR_SUCCESS) {
    return L"";
  }
  return clsid;
}

// Points the ProgID at the fake while it lives. A machine with a real Excel
// registered is left alone: the test is skipped there. An entry for the fake
// left by a test that was cut short is taken over.
class ExcelProgId {
 public:
  ExcelProgId() {
    HKEY key;
    const std::wstring existing = registered_class();
    if (existing == kFakeExcelClsid) {
      ours_ = true;
      return;
    }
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

// Asked of the window itself: GetWindowText does not ask windows of another
// process, and a box's text control keeps its text to itself.
std::wstring text_of(HWND hwnd) {
  std::wstring text(1 << 16, L'\0');
  const LRESULT n =
      SendMessageW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(n));
  return text;
}

// A box's text as given: its text control breaks lines with CR LF.
std::wstring box_text(HWND box) {
  std::wstring text = text_of(GetDlgItem(box, 0xFFFF));
  for (auto at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

std::wstring windows_path(std::string path) {
  if (path.starts_with("/")) path = "Z:" + path;  // wine's view of the Unix root
  for (char& c : path) c = c == '/' ? '\\' : c;
  return excel::to_wide(path);
}

struct ProgramRun {
  DWORD exit_code = 0;
  std::vector<std::string> boxes;  // title: text
  std::string err;                 // standard error
};

// The program running now, for the fake's macros that act on it.
HANDLE running_program = nullptr;

std::string read_all(HANDLE pipe) {
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

// Serves the fake's calls (they arrive as window messages of this thread)
// while the program runs, and answers its boxes. Standard error goes to a
// pipe; there is no console and no standard output.
ProgramRun run_program(const std::wstring& my_name, const std::wstring& arguments = L"") {
  SetEnvironmentVariableW(L"MY_NAME", my_name.c_str());
  SetEnvironmentVariableW(L"MARROWFEN_MARKET_URL", L"http://127.0.0.1:9/");
  std::wstring command = L"\"" + windows_path(MARROWFEN_EXE) + L"\"" + arguments;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE err_read = nullptr, err_write = nullptr;
  CreatePipe(&err_read, &err_write, &inherit, 1 << 16);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  ProgramRun run;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                      nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << MARROWFEN_EXE;
    return run;
  }
  CloseHandle(err_write);
  running_program = pi.hProcess;
  while (MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    HWND box = FindWindowW(L"#32770", nullptr);
    DWORD owner_pid = 0;
    if (box != nullptr) GetWindowThreadProcessId(box, &owner_pid);
    // A box is answered once it is on screen: before that its text may not be
    // filled in yet.
    if (box != nullptr && owner_pid == pi.dwProcessId && IsWindowVisible(box) &&
        !box_text(box).empty()) {
      run.boxes.push_back(excel::to_utf8(text_of(box) + L": " + box_text(box)));
      SendMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }
  running_program = nullptr;
  GetExitCodeProcess(pi.hProcess, &run.exit_code);
  run.err = read_all(err_read);
  CloseHandle(err_read);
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
  std::optional<RegisteredFakeExcel> registered{std::in_place, state};
};

const std::string kRateFailure = "確認: ドル円レートが取得できません！\n";

TEST_F(Program, AnEmptyWatchListEndsWithTheCompletionMessage) {
  const ProgramRun run = run_program(L"買いウォッチ");
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_TRUE(run.boxes[0].starts_with(kRateFailure));
  EXPECT_EQ(run.boxes[1], "確認: 終了しました");
  EXPECT_THAT(w.host.trace(), ElementsAre());
}

TEST_F(Program, AnotherWorkbookGetsTheInstructionMessage) {
  w.host.data("取引履歴").name = "Sheet1";
  const ProgramRun run = run_program(L"all");
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_THAT(run.boxes[1], HasSubstr("「Pellucine.xlsm」がアクティブになっていません！"));
  EXPECT_THAT(w.host.trace(), ElementsAre());
}

// Failures that no window of the run reports: each ends in the error box with
// its description (and on standard error), status 1, and no completion box.
struct Failure {
  const char* name;
  std::function<void(World&, std::optional<RegisteredFakeExcel>&)> setup;
  const wchar_t* my_name;
  const char* description;
};

class ProgramFailure : public Program, public ::testing::WithParamInterface<Failure> {};

void holdings_with_a_position(World& w) {
  w.host.put("保有株管理", "A2", 150.0);
  w.host.put("保有株管理", "B5", "AAPL");
  w.host.put("保有株管理", "F5", 10.0);
  w.host.set_active("保有株管理");
}

const Failure kFailures[] = {
    {"ExcelNotRunning", [](World&, std::optional<RegisteredFakeExcel>& excel) { excel.reset(); },
     L"all", "Excel が起動していません"},
    {"NoWorkbookOpen",
     [](World& w, std::optional<RegisteredFakeExcel>&) { w.host.no_workbook = true; }, L"all",
     "開いているブックがありません"},
    {"AFailingQuoteOnADirectRoute",
     [](World& w, std::optional<RegisteredFakeExcel>&) { holdings_with_a_position(w); },
     L"保有株管理", "AAPL"},
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

TEST_P(ProgramFailure, EndsInTheErrorBoxWithStatusOne) {
  const Failure& f = GetParam();
  f.setup(w, registered);
  const ProgramRun run = run_program(f.my_name);
  EXPECT_EQ(run.exit_code, 1u);
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_TRUE(run.boxes[0].starts_with(kRateFailure));
  EXPECT_TRUE(run.boxes[1].starts_with("エラー: ")) << run.boxes[1];
  EXPECT_THAT(run.boxes[1], HasSubstr(f.description));
  EXPECT_THAT(run.err, HasSubstr(std::string("marrowfen: ")));
  EXPECT_THAT(run.err, HasSubstr(f.description));
}

INSTANTIATE_TEST_SUITE_P(Unreported, ProgramFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Program, AFailingQuoteEndsTheRunAfterTheMacrosBeforeIt) {
  holdings_with_a_position(w);
  const ProgramRun run = run_program(L"保有株管理");
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.boxes.size(), 2u);  // the error, no completion message
  EXPECT_THAT(w.host.macros(),
              ElementsAre("macro py保有株管理フィルタ解除", "macro py保有株管理自動計算解除",
                          "macro py保有株管理ソート2"));
  EXPECT_EQ(w.host.cell("保有株管理", "A2"), CellValue(150.0));  // no rate: A2 kept
}

// A macro that does not come back: the notice names it, and 中止 ends the
// program at once; the application is called no more.
TEST_F(Program, AbortingAMacroThatNeverReturnsEndsTheProgram) {
  holdings_with_a_position(w);
  SetEnvironmentVariableW(L"MARROWFEN_NOTICE_AFTER_MS", L"500");
  std::wstring notice_text;
  w.host.macro_effects["py保有株管理フィルタ解除"] = [&](FakeHost&, const auto&) {
    DWORD pid = GetProcessId(running_program);
    for (int i = 0; i < 400 && notice_text.empty(); ++i) {
      Sleep(50);
      HWND notice = FindWindowW(L"MarrowfenNotice", nullptr);
      DWORD owner = 0;
      if (notice != nullptr) GetWindowThreadProcessId(notice, &owner);
      if (notice == nullptr || owner != pid || !IsWindowVisible(notice)) continue;
      HWND text = GetWindow(notice, GW_CHILD);
      HWND abort = GetWindow(text, GW_HWNDNEXT);
      notice_text = text_of(text);
      PostMessageW(notice, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(abort), BN_CLICKED),
                   reinterpret_cast<LPARAM>(abort));
    }
    // The program is gone, or is ended here so that the test does not hang.
    if (WaitForSingleObject(running_program, 10'000) != WAIT_OBJECT_0) {
      TerminateProcess(running_program, 99);
    }
  };
  const ProgramRun run = run_program(L"保有株管理");
  SetEnvironmentVariableW(L"MARROWFEN_NOTICE_AFTER_MS", nullptr);
  EXPECT_THAT(excel::to_utf8(notice_text),
              HasSubstr("待っている処理: マクロ「py保有株管理フィルタ解除」の実行"));
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_THAT(run.err, HasSubstr("marrowfen: 表計算ソフトが応答しないため中止しました"
                                 "（待っていた処理: マクロ「py保有株管理フィルタ解除」の実行）"));
  EXPECT_EQ(run.boxes.size(), 1u);  // the rate failure only
  EXPECT_THAT(w.host.macros(), ElementsAre("macro py保有株管理フィルタ解除"));
  EXPECT_THAT(w.host.trace({HostOp::kWrite}), ElementsAre());
}

// What Explorer shows of the file: a Japanese version resource with the
// project's version, the icon, and the manifest's per-monitor dpi awareness.
TEST(ProgramFile, CarriesItsVersionIconAndDpiAwareness) {
  const std::wstring path = windows_path(MARROWFEN_EXE);
  HMODULE file = LoadLibraryExW(path.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(file, nullptr);
  const WORD japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN);
  EXPECT_NE(FindResourceExW(file, RT_VERSION, MAKEINTRESOURCEW(1), japanese), nullptr);
  EXPECT_NE(FindResourceExW(file, RT_GROUP_ICON, MAKEINTRESOURCEW(1), japanese), nullptr);
  HRSRC manifest = FindResourceExW(file, RT_MANIFEST, MAKEINTRESOURCEW(1), japanese);
  ASSERT_NE(manifest, nullptr);
  const std::string xml(static_cast<const char*>(LockResource(LoadResource(file, manifest))),
                        SizeofResource(file, manifest));
  EXPECT_THAT(xml, HasSubstr("PerMonitorV2"));
  EXPECT_THAT(xml, HasSubstr("version=\"" MARROWFEN_VERSION ".0\""));
  FreeLibrary(file);

  std::vector<char> info(GetFileVersionInfoSizeW(path.c_str(), nullptr));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  WORD* translation = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &size));
  EXPECT_EQ(translation[0], 0x0411);
  EXPECT_EQ(translation[1], 1200);
  wchar_t* version = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\041104B0\\FileVersion",
                             reinterpret_cast<void**>(&version), &size));
  EXPECT_EQ(excel::to_utf8(version), MARROWFEN_VERSION);
  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  EXPECT_EQ(fixed->dwFileVersionMS,
            static_cast<DWORD>(MARROWFEN_VERSION_MAJOR << 16 | MARROWFEN_VERSION_MINOR));
}

}  // namespace
}  // namespace marrowfen::testing
