// The run's message boxes, in front of the spreadsheet application: each box
// is owned by a window of its own that is made topmost and hidden first, and
// destroyed once the box has been dismissed. A box reads like the system's
// (icon, text, one OK button; Return and Escape dismiss it) but never grows
// beyond layout::kBoxMaxScreenShare of its monitor: long text wraps, and what
// does not fit scrolls. The text can be selected and copied.
#pragma once

#include <string_view>

namespace marrowfen::win32 {

enum class BoxKind { kInformation, kError };

// The control that holds the text has the id of a system box's text (0xFFFF).
inline constexpr int kBoxTextId = 0xFFFF;

void show_message_box(BoxKind kind, std::string_view title, std::string_view text);

}  // namespace marrowfen::win32
