#include "ui/win32/selection_window.h"

#include "base/error.h"
#include "base/utf16.h"
#include "ui/layout.h"
#include "ui/win32/geometry.h"

namespace marrowfen::win32 {

namespace {

constexpr wchar_t kClass[] = L"MarrowfenSelection";
using namespace marrowfen::layout;
constexpr int kWidth = kSelectionWidth;
constexpr int kHeight = kSelectionHeight;
constexpr int kRunId = 1;
constexpr int kCancelId = 2;

void register_class() {
  register_window_class(kClass, IDC_ARROW, "更新選択ウィンドウを作れません");
}

HWND child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

void place(HWND h, int x, int y, int w, int height) {
  SetWindowPos(h, nullptr, x, y, w, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

SelectionWindow::SelectionWindow() {
  register_class();
  // Made on the monitor the user works on, whose dpi it then takes.
  const RECT monitor = target_monitor();
  hwnd_ = CreateWindowExW(0, kClass, to_wide(kSelectionTitle).c_str(),
                          WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, monitor.left, monitor.top,
                          kWidth, kHeight, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (hwnd_ == nullptr) throw Error("更新選択ウィンドウを作れません");
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SelectionWindow::proc));
  build();
  layout(dpi_of(hwnd_), nullptr);
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  // Return must work at once: take the keyboard rather than wait for it.
  SetForegroundWindow(hwnd_);
  SetFocus(run_button_);
}

SelectionWindow::~SelectionWindow() {
  if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

void SelectionWindow::build() {
  prompt_ = child(hwnd_, L"STATIC", to_wide(kPrompt).c_str(), SS_CENTER | SS_NOPREFIX, 0);
  for (size_t i = 0; i < kOptions.size(); ++i) {
    // One group: the arrow keys move the selection between the five.
    const DWORD style = BS_AUTORADIOBUTTON | WS_TABSTOP | (i == 0 ? WS_GROUP : 0);
    options_[i] =
        child(hwnd_, L"BUTTON", to_wide(kOptions[i]).c_str(), style, 100 + static_cast<int>(i));
  }
  SendMessageW(options_[0], BM_SETCHECK, BST_CHECKED, 0);
  run_button_ = child(hwnd_, L"BUTTON", to_wide(kRunText).c_str(),
                      BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, kRunId);
  cancel_button_ =
      child(hwnd_, L"BUTTON", to_wide(kCancelText).c_str(), BS_PUSHBUTTON | WS_TABSTOP, kCancelId);
}

// Sizes from layout.h at 96 dpi, scaled to `dpi`; the font at `dpi` too.
void SelectionWindow::layout(UINT dpi, const RECT* suggested) {
  const auto px = [dpi](int n) { return scaled(n, dpi); };
  HFONT font = ui_font(dpi);
  set_font(prompt_, font);
  for (HWND option : options_) set_font(option, font);
  set_font(run_button_, font);
  set_font(cancel_button_, font);
  const int width = px(kWidth);
  // Each part from the top of the one before.
  const std::wstring prompt = to_wide(kPrompt);
  const SIZE size = text_size(hwnd_, font, prompt.c_str());
  int y = px(kPromptFreeSpace);
  place(prompt_, (width - size.cx) / 2, y, size.cx, size.cy);
  y += size.cy + px(kPromptFreeSpace);

  const SIZE zero = text_size(hwnd_, font, L"0");
  const int option_h = zero.cy + px(6);
  for (HWND option : options_) {
    place(option, px(kOptionIndent), y, width - 2 * px(kOptionIndent), option_h);
    y += option_h;
  }

  // A button "n characters wide" has room for n digits '0' between its margins.
  const int button_w = kButtonChars * zero.cx + px(16);
  const int button_h = zero.cy + px(10);
  const int row = 2 * (button_w + 2 * px(kButtonPadding));
  y += px(kButtonRowFreeSpace);
  const int x = (width - row) / 2 + px(kButtonPadding);
  place(run_button_, x, y, button_w, button_h);
  place(cancel_button_, x + button_w + 2 * px(kButtonPadding), y, button_w, button_h);

  if (suggested != nullptr) {
    size_at(hwnd_, width, px(kHeight), dpi, *suggested);
  } else {
    size_and_centre(hwnd_, width, px(kHeight), dpi);
  }
}

int SelectionWindow::choice() const {
  for (size_t i = 0; i < options_.size(); ++i) {
    if (SendMessageW(options_[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return static_cast<int>(i + 1);
  }
  return 1;
}

std::optional<int> SelectionWindow::run() {
  MSG msg;
  while (IsWindow(hwnd_) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (handle_key(msg) || IsDialogMessageW(hwnd_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return result_;
}

// Return runs and Escape cancels wherever the focus is in the window, also on
// the cancel button; the key itself goes no further.
bool SelectionWindow::handle_key(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
  if (msg.wParam == VK_RETURN) {
    run_selected();
    return true;
  }
  if (msg.wParam == VK_ESCAPE) {
    cancel();
    return true;
  }
  return false;
}

void SelectionWindow::run_selected() {
  result_ = choice();
  DestroyWindow(hwnd_);
}

void SelectionWindow::cancel() { DestroyWindow(hwnd_); }

LRESULT CALLBACK SelectionWindow::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<SelectionWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr && msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    if (LOWORD(wp) == kRunId) return self->run_selected(), 0;
    if (LOWORD(wp) == kCancelId) return self->cancel(), 0;
  }
  if (self != nullptr && msg == WM_CLOSE) return self->cancel(), 0;
  if (self != nullptr && msg == WM_DPICHANGED) {
    self->layout(HIWORD(wp), reinterpret_cast<const RECT*>(lp));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace marrowfen::win32
