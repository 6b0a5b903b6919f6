// Sizes and places of our windows, in screen pixels.
#pragma once

#include <windows.h>

namespace marrowfen::win32 {

// Top-left corner that centres a window of w x h on a screen of the given
// size, each coordinate rounded down (also when the window is the larger).
POINT centred_origin(SIZE screen, SIZE window);

// Gives the window a client area of w x h and puts its top-left corner where
// centred_origin says for that size, so the numbers are those of the window's
// contents whatever the frame's thickness.
void size_and_centre(HWND window, int width, int height);

// The font Windows uses for message boxes (Yu Gothic UI / Meiryo UI on a
// Japanese system), so that our windows read like the boxes they come with.
HFONT ui_font();

// The size of `text` in `font`; several lines when it holds line breaks.
SIZE text_size(HWND window, HFONT font, const wchar_t* text);

void set_font(HWND control, HFONT font);

}  // namespace marrowfen::win32
