// Sizes and places of our windows. The sizes in ui/layout.h are pixels at
// 96 dpi (100 %); each window scales them, and its font, to the dpi of the
// monitor it is on, and again when it is moved to another (WM_DPICHANGED).
#pragma once

#include <windows.h>

namespace marrowfen::win32 {

// Top-left corner that centres a window of w x h on a screen of the given
// size, each coordinate rounded down (also when the window is the larger).
POINT centred_origin(SIZE screen, SIZE window);

// `pixels` at 96 dpi, at `dpi`.
int scaled(int pixels, UINT dpi);

// The dpi of the monitor the window is on.
UINT dpi_of(HWND window);

// The monitor a new window belongs on: the one with the foreground window
// (the spreadsheet application the user works in), else the primary one.
RECT target_monitor();

// Gives the window a client area of w x h (already scaled) and centres it on
// `monitor`, or on the monitor it is on; the numbers are those of the
// window's contents whatever the frame's thickness.
void size_and_centre(HWND window, int width, int height, UINT dpi);
void size_and_centre(HWND window, int width, int height, UINT dpi, const RECT& monitor);

// After WM_DPICHANGED: the client area w x h (scaled to the new dpi) at the
// top-left corner that Windows suggests.
void size_at(HWND window, int width, int height, UINT dpi, const RECT& suggested);

// The font Windows uses for message boxes (Yu Gothic UI / Meiryo UI on a
// Japanese system) at `dpi`, so that our windows read like the boxes they
// come with. Kept for the life of the program, one per dpi.
HFONT ui_font(UINT dpi);

// The size of `text` in `font`; several lines when it holds line breaks.
SIZE text_size(HWND window, HFONT font, const wchar_t* text);

void set_font(HWND control, HFONT font);

// The program's icon (resource 1) for our windows' title bars and the task
// bar, or none where the program carries no icon (the tests).
HICON program_icon();

// Registers, once, the class of one of our top-level windows: the program's
// icon, the window colour, `cursor` (IDC_ARROW and the like), and
// DefWindowProcW until each window's own procedure is attached. Fails with
// `failure` when Windows refuses it.
void register_window_class(const wchar_t* name, const wchar_t* cursor, const char* failure);

}  // namespace marrowfen::win32
