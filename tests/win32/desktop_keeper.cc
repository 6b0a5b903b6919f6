// Keeps wine's desktop up while the Windows tests run, as Windows' own desktop
// always is. Wine closes a desktop a second after the last program on it has
// gone, and the next program to show a window opens it again; its desktop
// process then inherits that test's output, and ctest waits for the output to
// close: 1.5 s a test instead of 0.3 s. scripts/build-windows starts this
// before ctest; wineserver -k ends it. Its one window is message-only: never
// shown, never in front, never given the focus a test checks.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  HWND window =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
