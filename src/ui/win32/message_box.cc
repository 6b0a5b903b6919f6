#include "ui/win32/message_box.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "base/error.h"
#include "ui/layout.h"
#include "ui/win32/geometry.h"
#include "ui/win32/wide.h"

namespace marrowfen::win32 {

namespace {

// At 96 dpi.
constexpr int kMargin = 12;
constexpr int kIconGap = 10;
constexpr int kTextWidth = 480;  // lines wrap here unless the screen is narrower
constexpr int kButtonWidth = 88;
// A box shows at most this many characters, a couple of screens of scrolling:
// descriptions quote values only as excerpts, so only a fault makes one
// longer, and an edit control takes ever longer to wrap a longer text.
constexpr size_t kMaxChars = 5'000;
constexpr DWORD kStyle = DS_MODALFRAME | DS_SETFOREGROUND | WS_POPUP | WS_CAPTION | WS_SYSMENU;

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

// Cut to kMaxChars with "…", never inside a surrogate pair.
std::wstring shown(std::wstring text) {
  if (text.size() <= kMaxChars) return text;
  size_t cut = kMaxChars;
  if (IS_HIGH_SURROGATE(text[cut - 1])) --cut;
  text.resize(cut);
  return text + L"…";
}

// Edit controls break lines at CR LF only.
std::wstring with_crlf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

class Box {
 public:
  Box(BoxKind kind, std::wstring title, std::wstring text)
      : kind_(kind), title_(std::move(title)), text_(with_crlf(shown(std::move(text)))) {}
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() {
    if (icon_image_ != nullptr) DestroyIcon(icon_image_);
  }

  void show(HWND owner) {
    // An empty dialog template: the controls are made in WM_INITDIALOG,
    // scaled to the monitor's dpi.
    alignas(DWORD) WORD buffer[16] = {};
    auto* dialog = reinterpret_cast<DLGTEMPLATE*>(buffer);
    dialog->style = kStyle;
    MessageBeep(kind_ == BoxKind::kError ? MB_ICONHAND : MB_ICONASTERISK);
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog, owner, proc,
                            reinterpret_cast<LPARAM>(this));
  }

 private:
  static INT_PTR CALLBACK proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
      SetWindowLongPtrW(dialog, DWLP_USER, lp);
      reinterpret_cast<Box*>(lp)->build(dialog);
      return FALSE;  // the focus is set
    }
    auto* self = reinterpret_cast<Box*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr) return FALSE;
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
      EndDialog(dialog, IDOK);
      return TRUE;
    }
    if (msg == WM_DPICHANGED) {
      self->layout(HIWORD(wp), reinterpret_cast<const RECT*>(lp));
      return TRUE;
    }
    return FALSE;
  }

  void build(HWND dialog) {
    dialog_ = dialog;
    SetWindowTextW(dialog_, title_.c_str());
    const HINSTANCE self = GetModuleHandleW(nullptr);
    icon_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_ICON, 0, 0, 0, 0, dialog_,
                            nullptr, self, nullptr);
    ok_ =
        CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                        0, 0, 0, 0, dialog_, reinterpret_cast<HMENU>(IDOK), self, nullptr);
    // Centred on the monitor the user works on; its dpi from the dialog
    // placed there first.
    const RECT monitor = target_monitor();
    SetWindowPos(dialog_, nullptr, monitor.left, monitor.top, 0, 0,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
    layout(dpi_of(dialog_), nullptr);
    SetFocus(ok_);
  }

  // The text control, remade when the need for a scroll bar changes. It is
  // given its width and font before its text: an edit control wraps text as
  // it gets it, and at no width that is one line per character.
  void make_text(bool scrolls, int width, int line_height, HFONT font) {
    if (text_ctl_ != nullptr && scrolls == scrolls_) {
      set_font(text_ctl_, font);
      SetWindowPos(text_ctl_, nullptr, 0, 0, width, line_height * 4,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
      return;
    }
    if (text_ctl_ != nullptr) DestroyWindow(text_ctl_);
    scrolls_ = scrolls;
    const DWORD style =
        WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | (scrolls ? WS_VSCROLL : 0);
    text_ctl_ = CreateWindowExW(0, L"EDIT", L"", style, 0, 0, width, line_height * 4, dialog_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBoxTextId)),
                                GetModuleHandleW(nullptr), nullptr);
    SendMessageW(text_ctl_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
    set_font(text_ctl_, font);
    SetWindowTextW(text_ctl_, text_.c_str());
    SetWindowPos(text_ctl_, ok_, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  void set_icon(UINT dpi) {
    const int size = GetSystemMetricsForDpi(SM_CXICON, dpi);
    if (icon_image_ != nullptr) DestroyIcon(icon_image_);
    // The system's own error and information icons, drawn at this size.
    icon_image_ = static_cast<HICON>(
        LoadImageW(nullptr, MAKEINTRESOURCEW(kind_ == BoxKind::kError ? 32513 : 32516), IMAGE_ICON,
                   size, size, 0));
    SendMessageW(icon_, STM_SETICON, reinterpret_cast<WPARAM>(icon_image_), 0);
    SetWindowPos(icon_, nullptr, 0, 0, size, size, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void layout(UINT dpi, const RECT* suggested) {
    const auto px = [dpi](int n) { return scaled(n, dpi); };
    HFONT font = ui_font(dpi);
    set_icon(dpi);
    const int icon = GetSystemMetricsForDpi(SM_CXICON, dpi);

    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(dialog_, MONITOR_DEFAULTTOPRIMARY), &info);
    const int screen_w = info.rcMonitor.right - info.rcMonitor.left;
    const int screen_h = info.rcMonitor.bottom - info.rcMonitor.top;
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, dpi);
    const int frame_w = frame.right - frame.left, frame_h = frame.bottom - frame.top;
    const int max_client_w = static_cast<int>(screen_w * layout::kBoxMaxScreenShare) - frame_w;
    const int max_client_h = static_cast<int>(screen_h * layout::kBoxMaxScreenShare) - frame_h;

    const SIZE zero = text_size(dialog_, font, L"0");
    const int line = zero.cy;
    const int button_w =
        std::max<int>(px(kButtonWidth), text_size(dialog_, font, L"OK").cx + px(16));
    const int button_h = line + px(10);
    const int scrollbar = GetSystemMetricsForDpi(SM_CXVSCROLL, dpi);

    // The widest line decides the width, up to where lines wrap.
    const SIZE natural = text_size(dialog_, font, text_.c_str());
    const int wrap_limit = std::max(
        px(120),
        std::min(px(kTextWidth), max_client_w - 2 * px(kMargin) - icon - px(kIconGap) - scrollbar));
    const int text_w = std::min<int>(natural.cx + px(2), wrap_limit);
    const int max_text_h = std::max(line, max_client_h - 3 * px(kMargin) - button_h);

    // The lines the text takes in the control's own wrapping, at the width
    // it would have without a scroll bar; what does not fit scrolls.
    make_text(false, text_w, line, font);
    int text_h = static_cast<int>(SendMessageW(text_ctl_, EM_GETLINECOUNT, 0, 0)) * line;
    int control_w = text_w;
    if (text_h > max_text_h) {
      control_w = text_w + scrollbar;
      make_text(true, control_w, line, font);
      text_h = std::max(1, max_text_h / line) * line;
    }
    set_font(ok_, font);

    const int body_h = std::max(icon, text_h);
    const int client_w =
        std::max(2 * px(kMargin) + icon + px(kIconGap) + control_w, 2 * px(kMargin) + button_w);
    const int client_h = px(kMargin) + body_h + px(kMargin) + button_h + px(kMargin);
    const int text_x = px(kMargin) + icon + px(kIconGap);
    SetWindowPos(icon_, nullptr, px(kMargin), px(kMargin), icon, icon,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(text_ctl_, nullptr, text_x, px(kMargin) + (body_h - text_h) / 2, control_w, text_h,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(ok_, nullptr, client_w - px(kMargin) - button_w, client_h - px(kMargin) - button_h,
                 button_w, button_h, SWP_NOZORDER | SWP_NOACTIVATE);
    if (suggested != nullptr) {
      size_at(dialog_, client_w, client_h, dpi, *suggested);
    } else {
      size_and_centre(dialog_, client_w, client_h, dpi);
    }
  }

  BoxKind kind_;
  std::wstring title_;
  std::wstring text_;
  HWND dialog_ = nullptr;
  HWND icon_ = nullptr;
  HWND text_ctl_ = nullptr;
  HWND ok_ = nullptr;
  HICON icon_image_ = nullptr;
  bool scrolls_ = false;
};

}  // namespace

void show_message_box(BoxKind kind, std::string_view title, std::string_view text) {
  OwnerWindow owner;
  Box(kind, to_wide(title), to_wide(text)).show(owner.get());
}

}  // namespace marrowfen::win32
