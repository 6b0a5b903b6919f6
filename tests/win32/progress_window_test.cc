#include "ui/win32/progress_window.h"

// commctrl.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <gtest/gtest.h>

#include "ui/win32/geometry.h"
#include "window_test_helpers.h"

namespace marrowfen::testing {
namespace {

class ProgressWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
  }
  win32::GuiThread gui;
};

void take_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST_F(ProgressWindow, DrawnCentredWithTextBarAndLineStackedInTheMiddle) {
  win32::Win32ProgressWindow w(gui);
  EXPECT_TRUE(IsWindowVisible(w.hwnd()));
  EXPECT_EQ(text_of(w.hwnd()), L"更新中");
  const SIZE size = client_size(w.hwnd());
  EXPECT_EQ(size.cx, 260);
  EXPECT_EQ(size.cy, 136);
  const POINT expected = win32::centred_origin(
      {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, {260, 136});
  const POINT at = top_left(w.hwnd());
  EXPECT_EQ(at.x, expected.x);
  EXPECT_EQ(at.y, expected.y);

  EXPECT_EQ(text_of(w.label()), L"株価を更新中です...\nしばらくお待ちください");
  EXPECT_TRUE(GetWindowLongPtrW(w.label(), GWL_STYLE) & SS_CENTER);  // lines centred on each other
  const RECT label = rect_in_parent(w.label());
  const RECT bar = rect_in_parent(w.bar());
  const RECT line = rect_in_parent(w.line());
  EXPECT_GE(label.top, 20);
  EXPECT_EQ(bar.top, label.bottom + 8);
  EXPECT_EQ(line.top, bar.bottom + 8);
  EXPECT_GE(136 - line.bottom, 20);
  EXPECT_LE(std::abs(label.top - (136 - line.bottom)), 1);
  EXPECT_EQ(bar.right - bar.left, 220);
  EXPECT_EQ(bar.bottom - bar.top, 14);
  EXPECT_EQ(bar.left, 20);
  EXPECT_LE(std::abs(label.left - (260 - label.right)), 1);
  EXPECT_FALSE(GetWindowLongPtrW(w.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(ProgressWindow, ShowsTheLatestProgressOnTheBarAndTheLine) {
  win32::Win32ProgressWindow w(gui);
  w.show_progress(1, 100, "買いウォッチ 1 / 100 MSFT");
  w.show_progress(42, 100, "買いウォッチ 42 / 100 AAPL");
  take_messages();
  EXPECT_EQ(SendMessageW(w.bar(), PBM_GETPOS, 0, 0), 42);
  EXPECT_EQ(SendMessageW(w.bar(), PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(text_of(w.line()), L"買いウォッチ 42 / 100 AAPL");
  w.show_progress(0, 0, "");  // nothing to count yet: an empty bar, no division by zero
  take_messages();
  EXPECT_EQ(SendMessageW(w.bar(), PBM_GETPOS, 0, 0), 0);
}

// Two windows, so that neither outcome depends on how fast the machine is:
// one whose delay cannot pass during the test stays hidden while its
// messages are taken, and one with a short delay comes up (the bound only
// catches a window that never does).
TEST_F(ProgressWindow, AfterAMomentItComesUpOnlyOnceTheDelayHasPassed) {
  win32::Win32ProgressWindow later(gui, std::chrono::hours(1));
  win32::Win32ProgressWindow soon(gui, std::chrono::milliseconds(300));
  EXPECT_FALSE(IsWindowVisible(later.hwnd()));
  const auto until = GetTickCount64() + 15'000;
  while (!IsWindowVisible(soon.hwnd()) && GetTickCount64() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    take_messages();
  }
  EXPECT_TRUE(IsWindowVisible(soon.hwnd()));
  take_messages();
  EXPECT_FALSE(IsWindowVisible(later.hwnd()));
}

TEST_F(ProgressWindow, CloseTakesItDownAndTheTitleBarCannot) {
  win32::Win32ProgressWindow w(gui);
  const HWND hwnd = w.hwnd();
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd));
  w.close();
  EXPECT_FALSE(IsWindow(hwnd));
  w.close();                             // a second close, as the destructor makes, is harmless
  w.show_progress(1, 2, "after close");  // ignored
}

}  // namespace
}  // namespace marrowfen::testing
