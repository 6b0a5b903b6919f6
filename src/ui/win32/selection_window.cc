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
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window once its object is attached
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) throw Error("更新選択ウィンドウを作れません");
}

HWND child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, RECT r, int id) {
  HWND h =
      CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                      r.bottom - r.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                      GetModuleHandleW(nullptr), nullptr);
  set_font(h, ui_font());
  return h;
}

}  // namespace

SelectionWindow::SelectionWindow() {
  register_class();
  hwnd_ = CreateWindowExW(0, kClass, to_wide(kSelectionTitle).c_str(),
                          WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                          kWidth, kHeight, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (hwnd_ == nullptr) throw Error("更新選択ウィンドウを作れません");
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SelectionWindow::proc));
  build();
  size_and_centre(hwnd_, kWidth, kHeight);
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  // Return must work at once: take the keyboard rather than wait for it.
  SetForegroundWindow(hwnd_);
  SetFocus(run_button_);
}

SelectionWindow::~SelectionWindow() {
  if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

void SelectionWindow::build() { add_buttons(add_options(add_prompt(0))); }

// Each add_ takes the top of its part and gives the top of the next one.
int SelectionWindow::add_prompt(int top) {
  const std::wstring wide_text = to_wide(kPrompt);
  const wchar_t* text = wide_text.c_str();
  const SIZE size = text_size(hwnd_, ui_font(), text);
  const int left = (kWidth - size.cx) / 2;
  const int y = top + kPromptFreeSpace;
  prompt_ = child(hwnd_, L"STATIC", text, SS_CENTER | SS_NOPREFIX,
                  RECT{left, y, left + size.cx, y + size.cy}, 0);
  return y + size.cy + kPromptFreeSpace;
}

int SelectionWindow::add_options(int top) {
  const int height = text_size(hwnd_, ui_font(), L"0").cy + 6;
  for (size_t i = 0; i < kOptions.size(); ++i) {
    // One group: the arrow keys move the selection between the five.
    const DWORD style = BS_AUTORADIOBUTTON | WS_TABSTOP | (i == 0 ? WS_GROUP : 0);
    options_[i] = child(hwnd_, L"BUTTON", to_wide(kOptions[i]).c_str(), style,
                        RECT{kOptionIndent, top, kWidth - kOptionIndent, top + height},
                        100 + static_cast<int>(i));
    top += height;
  }
  SendMessageW(options_[0], BM_SETCHECK, BST_CHECKED, 0);
  return top;
}

// A button "n characters wide" has room for n digits '0' between its margins.
void SelectionWindow::add_buttons(int top) {
  const SIZE zero = text_size(hwnd_, ui_font(), L"0");
  const int width = kButtonChars * zero.cx + 16;
  const int height = zero.cy + 10;
  const int row = 2 * (width + 2 * kButtonPadding);
  const int y = top + kButtonRowFreeSpace;
  int x = (kWidth - row) / 2 + kButtonPadding;
  run_button_ =
      child(hwnd_, L"BUTTON", to_wide(kRunText).c_str(), BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP,
            RECT{x, y, x + width, y + height}, kRunId);
  x += width + 2 * kButtonPadding;
  cancel_button_ = child(hwnd_, L"BUTTON", to_wide(kCancelText).c_str(), BS_PUSHBUTTON | WS_TABSTOP,
                         RECT{x, y, x + width, y + height}, kCancelId);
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
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace marrowfen::win32
