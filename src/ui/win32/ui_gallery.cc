// Shows one of the run's windows as the user sees it, prints where it is on
// the screen ("x y width height"), and exits once the file named by its second
// argument exists, so that scripts/build-windows --screenshots can capture it.
//   marrowfen_ui_gallery selection|progress|notice|completion|rate|error STOP-FILE
#include <windows.h>

#include <cstdio>
#include <string>

#include "ui/ui.h"
#include "ui/win32/gui_thread.h"
#include "ui/win32/notice_window.h"
#include "ui/win32/progress_window.h"
#include "ui/win32/selection_window.h"

namespace {

std::string stop_file;
HWND box = nullptr;

void print_rect(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  std::fflush(stdout);
}

void CALLBACK poll_stop(HWND, UINT, UINT_PTR, DWORD) {
  if (GetFileAttributesA(stop_file.c_str()) != INVALID_FILE_ATTRIBUTES) ExitProcess(0);
}

void CALLBACK report_box(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  print_rect(box);
}

// A message box is modal and places itself: its place is read once it is up.
LRESULT CALLBACK on_window(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE && box == nullptr) {
    box = reinterpret_cast<HWND>(wp);
    SetTimer(nullptr, 0, 200, report_box);
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

void pump() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs(
        "usage: marrowfen_ui_gallery selection|progress|notice|completion|rate|error STOP-FILE\n",
        stderr);
    return 2;
  }
  const std::string which = argv[1];
  stop_file = argv[2];
  SetTimer(nullptr, 0, 100, poll_stop);
  auto ui = marrowfen::open_ui(argc, argv);
  if (which == "selection") {
    marrowfen::win32::SelectionWindow window;
    print_rect(window.hwnd());
    window.run();
  } else if (which == "progress") {
    const marrowfen::win32::GuiThread gui;
    marrowfen::win32::Win32ProgressWindow window(gui);
    window.show_progress(42, 100, "買いウォッチ 42 / 100 AAPL");
    print_rect(window.hwnd());
    pump();
  } else if (which == "notice") {
    marrowfen::win32::NoticeWindow notice;
    notice.show("マクロ「py保有株管理ソート」の実行", 30);
    print_rect(notice.hwnd());
    pump();
  } else {
    SetWindowsHookExW(WH_CBT, on_window, nullptr, GetCurrentThreadId());
    if (which == "completion") ui->info_box("終了しました");
    if (which == "rate") ui->info_box("ドル円レートが取得できません！\n'previousClose'");
    if (which == "error") {
      ui->error_box("処理中にエラーが発生しました:\nシート「損益管理」がブックにありません");
    }
  }
  return 0;
}
