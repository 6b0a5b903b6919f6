#include "ui/win32/progress_window.h"

// commctrl.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <algorithm>

#include "base/error.h"
#include "base/utf16.h"
#include "ui/layout.h"
#include "ui/win32/geometry.h"

namespace marrowfen::win32 {

namespace {

using namespace marrowfen::layout;

constexpr wchar_t kClass[] = L"MarrowfenProgress";
constexpr UINT kProgressMessage = WM_APP + 2;
constexpr UINT_PTR kAppearTimer = 1;

void register_class() {
  register_window_class(kClass, IDC_APPSTARTING, "更新中ウィンドウを作れません");
}

HWND child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style) {
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

void show(HWND hwnd) {
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
}

}  // namespace

Win32ProgressWindow::Win32ProgressWindow(const GuiThread& gui, std::chrono::milliseconds delay)
    : gui_(gui) {
  gui_.run([&] { build(delay); });
}

void Win32ProgressWindow::build(std::chrono::milliseconds delay) {
  register_class();
  const RECT monitor = target_monitor();
  hwnd_ = CreateWindowExW(0, kClass, to_wide(kProgressTitle).c_str(),
                          WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, monitor.left, monitor.top,
                          kProgressWidth, kProgressHeight, nullptr, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  if (hwnd_ == nullptr) throw Error("更新中ウィンドウを作れません");
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32ProgressWindow::proc));
  label_ = child(hwnd_, L"STATIC", to_wide(kProgressText).c_str(), SS_CENTER | SS_NOPREFIX);
  bar_ = child(hwnd_, PROGRESS_CLASSW, L"", PBS_SMOOTH);
  // A long line ends in "..." rather than running out of the window.
  line_ = child(hwnd_, L"STATIC", L"", SS_CENTER | SS_NOPREFIX | SS_ENDELLIPSIS);
  layout(dpi_of(hwnd_), nullptr);
  if (delay.count() > 0) {
    SetTimer(hwnd_, kAppearTimer, static_cast<UINT>(delay.count()), nullptr);
  } else {
    show(hwnd_);
  }
}

void Win32ProgressWindow::layout(UINT dpi, const RECT* suggested) {
  const auto px = [dpi](int n) { return scaled(n, dpi); };
  HFONT font = ui_font(dpi);
  for (HWND h : {label_, line_}) set_font(h, font);
  const int width = px(kProgressWidth), height = px(kProgressHeight);
  const std::wstring text = to_wide(kProgressText);
  const SIZE text_size_now = text_size(hwnd_, font, text.c_str());
  const int line_h = text_size(hwnd_, font, L"0").cy;
  const int bar_w = px(kProgressBarWidth), bar_h = px(kProgressBarHeight);
  // The text, the bar and the line, stacked and centred as one.
  const int stack = text_size_now.cy + px(kProgressGap) + bar_h + px(kProgressGap) + line_h;
  int y = std::max(px(kProgressFreeSpace), (height - stack) / 2);
  SetWindowPos(label_, nullptr, (width - text_size_now.cx) / 2, y, text_size_now.cx,
               text_size_now.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  y += text_size_now.cy + px(kProgressGap);
  SetWindowPos(bar_, nullptr, (width - bar_w) / 2, y, bar_w, bar_h, SWP_NOZORDER | SWP_NOACTIVATE);
  y += bar_h + px(kProgressGap);
  SetWindowPos(line_, nullptr, (width - bar_w) / 2, y, bar_w, line_h,
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (suggested != nullptr) {
    size_at(hwnd_, width, height, dpi, *suggested);
  } else {
    size_and_centre(hwnd_, width, height, dpi);
  }
}

void Win32ProgressWindow::close() {
  if (hwnd_ == nullptr) return;
  gui_.run([&] {
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  });
  const std::lock_guard lock(mutex_);
  hwnd_ = nullptr;
}

// Keeps only the latest report; one message is on its way at a time.
void Win32ProgressWindow::show_progress(int done, int total, std::string_view line) {
  HWND target = nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (hwnd_ == nullptr) return;
    done_ = done;
    total_ = total;
    text_ = to_wide(line);
    if (posted_) return;
    posted_ = true;
    target = hwnd_;
  }
  if (gui_.is_current()) {
    apply_progress();
    UpdateWindow(target);
  } else {
    PostMessageW(target, kProgressMessage, 0, 0);
  }
}

void Win32ProgressWindow::apply_progress() {
  int done, total;
  std::wstring text;
  {
    const std::lock_guard lock(mutex_);
    posted_ = false;
    done = done_;
    total = total_;
    text = std::move(text_);
  }
  SendMessageW(bar_, PBM_SETRANGE32, 0, std::max(total, 1));
  SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(std::clamp(done, 0, std::max(total, 1))), 0);
  SetWindowTextW(line_, text.c_str());
}

LRESULT CALLBACK Win32ProgressWindow::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32ProgressWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_CLOSE:  // only the run closes it; the title bar's button does nothing
      return 0;
    case kProgressMessage:
      if (self != nullptr) self->apply_progress();
      return 0;
    case WM_TIMER:
      if (wp == kAppearTimer) {
        KillTimer(hwnd, kAppearTimer);
        show(hwnd);
      }
      return 0;
    case WM_DPICHANGED:
      if (self != nullptr) self->layout(HIWORD(wp), reinterpret_cast<const RECT*>(lp));
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace marrowfen::win32
