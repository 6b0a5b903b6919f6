#include "ui/win32/geometry.h"

#include <map>

#include "base/error.h"

namespace marrowfen::win32 {

namespace {

int floor_half(int n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); }

RECT monitor_of(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) {
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  return info.rcMonitor;
}

int system_dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

SIZE frame_size(HWND window, int width, int height, UINT dpi) {
  RECT frame{0, 0, width, height};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

}  // namespace

POINT centred_origin(SIZE screen, SIZE window) {
  return POINT{floor_half(screen.cx - window.cx), floor_half(screen.cy - window.cy)};
}

int scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

UINT dpi_of(HWND window) {
  const UINT dpi = GetDpiForWindow(window);
  return dpi != 0 ? dpi : 96;
}

RECT target_monitor() {
  return monitor_of(MonitorFromWindow(GetForegroundWindow(), MONITOR_DEFAULTTOPRIMARY));
}

void size_and_centre(HWND window, int width, int height, UINT dpi, const RECT& monitor) {
  const SIZE frame = frame_size(window, width, height, dpi);
  // Centred by the client area, as the sizes are those of the contents.
  const POINT at = centred_origin(SIZE{monitor.right - monitor.left, monitor.bottom - monitor.top},
                                  SIZE{width, height});
  SetWindowPos(window, nullptr, monitor.left + at.x, monitor.top + at.y, frame.cx, frame.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void size_and_centre(HWND window, int width, int height, UINT dpi) {
  size_and_centre(window, width, height, dpi,
                  monitor_of(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY)));
}

void size_at(HWND window, int width, int height, UINT dpi, const RECT& suggested) {
  const SIZE frame = frame_size(window, width, height, dpi);
  SetWindowPos(window, nullptr, suggested.left, suggested.top, frame.cx, frame.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT ui_font(UINT dpi) {
  // Only the windows' thread asks; one font per dpi met, never freed.
  static std::map<UINT, HFONT> fonts;
  HFONT& font = fonts[dpi];
  if (font == nullptr) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
      // Older systems give the font at the system's dpi only.
      SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
      metrics.lfMessageFont.lfHeight =
          MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), system_dpi());
    }
    font = CreateFontIndirectW(&metrics.lfMessageFont);
  }
  return font;
}

SIZE text_size(HWND window, HFONT font, const wchar_t* text) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, text, -1, &r, DT_CALCRECT | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void set_font(HWND control, HFONT font) {
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

HICON program_icon() { return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)); }

void register_window_class(const wchar_t* name, const wchar_t* cursor, const char* failure) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &existing)) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;  // replaced per window once its object is attached
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = program_icon();
  wc.hCursor = LoadCursorW(nullptr, cursor);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  if (RegisterClassExW(&wc) == 0) throw Error(failure);
}

}  // namespace marrowfen::win32
