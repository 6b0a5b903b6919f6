// Each window lays itself out again at a monitor's dpi when Windows says it
// has moved to one (WM_DPICHANGED): sizes and spacing from layout.h scale,
// and so does the font.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ui/win32/gui_thread.h"
#include "ui/win32/progress_window.h"
#include "ui/win32/selection_window.h"
#include "window_test_helpers.h"

namespace marrowfen::testing {
namespace {

void move_to_dpi(HWND hwnd, UINT dpi) {
  RECT r;
  GetWindowRect(hwnd, &r);
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
}

int font_height(HWND control) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  LOGFONTW lf{};
  GetObjectW(font, sizeof lf, &lf);
  return std::abs(lf.lfHeight);
}

int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

TEST(Dpi, TheSelectionWindowScalesItsSpacingAndFont) {
  win32::SelectionWindow w;
  const int font_96 = font_height(w.prompt());
  const RECT run_96 = rect_in_parent(w.run_button());
  move_to_dpi(w.hwnd(), 192);
  EXPECT_EQ(rect_in_parent(w.prompt()).top, 20);
  EXPECT_EQ(rect_in_parent(w.option(1)).left, 160);
  EXPECT_EQ(rect_in_parent(w.cancel_button()).left - rect_in_parent(w.run_button()).right, 80);
  EXPECT_NEAR(font_height(w.prompt()), 2 * font_96, 2);
  EXPECT_GT(width(rect_in_parent(w.run_button())), width(run_96) * 3 / 2);
}

TEST(Dpi, TheProgressWindowScalesItsBarAndFont) {
  const win32::GuiThread gui;
  win32::Win32ProgressWindow w(gui);
  const int font_96 = font_height(w.label());
  move_to_dpi(w.hwnd(), 144);
  const RECT bar = rect_in_parent(w.bar());
  EXPECT_EQ(width(bar), 330);
  EXPECT_EQ(height(bar), 21);
  EXPECT_EQ(rect_in_parent(w.line()).top, bar.bottom + 12);
  EXPECT_NEAR(font_height(w.label()), font_96 * 3 / 2, 2);
}

}  // namespace
}  // namespace marrowfen::testing
