#include "ui/win32/progress_window.h"

#include "base/error.h"
#include "base/utf16.h"
#include "ui/layout.h"
#include "ui/win32/geometry.h"

namespace marrowfen::win32 {

namespace {

constexpr wchar_t kClass[] = L"MarrowfenProgress";
constexpr int kWidth = layout::kProgressWidth;
constexpr int kHeight = layout::kProgressHeight;

// Only the run action closes it; the title bar's close button does nothing.
LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE) return 0;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void register_class() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_WAIT);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) throw Error("更新中ウィンドウを作れません");
}

// Draws what is pending now, once; the refresh that follows holds the thread.
void process_pending_events() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

Win32ProgressWindow::Win32ProgressWindow() {
  register_class();
  hwnd_ = CreateWindowExW(0, kClass, to_wide(layout::kProgressTitle).c_str(),
                          WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                          kWidth, kHeight, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (hwnd_ == nullptr) throw Error("更新中ウィンドウを作れません");
  const std::wstring wide_text = to_wide(layout::kProgressText);
  const wchar_t* text = wide_text.c_str();
  const SIZE size = text_size(hwnd_, ui_font(), text);
  label_ = CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX,
                           (kWidth - size.cx) / 2, (kHeight - size.cy) / 2, size.cx, size.cy, hwnd_,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  set_font(label_, ui_font());
  size_and_centre(hwnd_, kWidth, kHeight);
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  process_pending_events();
}

void Win32ProgressWindow::close() {
  if (hwnd_ != nullptr && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

}  // namespace marrowfen::win32
