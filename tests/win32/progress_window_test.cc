#include "ui/win32/progress_window.h"

#include <gtest/gtest.h>

#include "ui/win32/geometry.h"
#include "window_test_helpers.h"

namespace marrowfen::testing {
namespace {

TEST(ProgressWindow, DrawnCentredWithItsTwoLinesInTheMiddle) {
  win32::Win32ProgressWindow w;
  EXPECT_TRUE(IsWindowVisible(w.hwnd()));
  EXPECT_EQ(text_of(w.hwnd()), L"更新中");
  const SIZE size = client_size(w.hwnd());
  EXPECT_EQ(size.cx, 260);
  EXPECT_EQ(size.cy, 80);
  const POINT expected = win32::centred_origin(
      {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, {260, 80});
  const POINT at = top_left(w.hwnd());
  EXPECT_EQ(at.x, expected.x);
  EXPECT_EQ(at.y, expected.y);

  EXPECT_EQ(text_of(w.label()), L"株価を更新中です...\nしばらくお待ちください");
  EXPECT_TRUE(GetWindowLongPtrW(w.label(), GWL_STYLE) & SS_CENTER);  // lines centred on each other
  const RECT label = rect_in_parent(w.label());
  EXPECT_GE(label.top, 20);
  EXPECT_GE(80 - label.bottom, 20);
  EXPECT_LE(std::abs(label.top - (80 - label.bottom)), 1);
  EXPECT_LE(std::abs(label.left - (260 - label.right)), 1);
  EXPECT_FALSE(GetWindowLongPtrW(w.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST(ProgressWindow, CloseTakesItDownAndTheTitleBarCannot) {
  win32::Win32ProgressWindow w;
  const HWND hwnd = w.hwnd();
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd));
  w.close();
  EXPECT_FALSE(IsWindow(hwnd));
  w.close();  // a second close, as the destructor makes, is harmless
}

}  // namespace
}  // namespace marrowfen::testing
