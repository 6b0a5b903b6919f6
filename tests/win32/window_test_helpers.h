// Reading back what a Win32 window shows, for the window tests.
#pragma once

#include <windows.h>

#include <string>

namespace marrowfen::testing {

inline std::wstring text_of(HWND hwnd) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A box's text as it was given: its text control breaks lines with CR LF.
inline std::wstring box_text(HWND box) {
  std::wstring text = text_of(GetDlgItem(box, 0xFFFF));
  for (auto at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

// A child's rectangle in its parent's client coordinates.
inline RECT rect_in_parent(HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

inline SIZE client_size(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  return SIZE{r.right, r.bottom};
}

inline POINT top_left(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  return POINT{r.left, r.top};
}

}  // namespace marrowfen::testing
