#include "ui/win32/message_box.h"

#include <windows.h>

#include "base/error.h"
#include "ui/win32/wide.h"

namespace marrowfen::win32 {

namespace {

class OwnerWindow {
 public:
  OwnerWindow() {
    // A plain STATIC window will do: it is never shown and handles nothing.
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0,
                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (hwnd_ == nullptr) throw Error("メッセージの親ウィンドウを作れません");
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(hwnd_, SW_HIDE);
  }
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;
  ~OwnerWindow() { DestroyWindow(hwnd_); }
  HWND get() const { return hwnd_; }

 private:
  HWND hwnd_;
};

}  // namespace

void show_message_box(BoxKind kind, std::string_view title, std::string_view text) {
  OwnerWindow owner;
  const UINT icon = kind == BoxKind::kError ? MB_ICONERROR : MB_ICONINFORMATION;
  MessageBoxW(owner.get(), to_wide(text).c_str(), to_wide(title).c_str(),
              MB_OK | icon | MB_SETFOREGROUND);
}

}  // namespace marrowfen::win32
