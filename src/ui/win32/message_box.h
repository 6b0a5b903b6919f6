// The standard message box, in front of the spreadsheet application: each box
// is owned by a window of its own that is made topmost and hidden first, and
// destroyed once the box has been dismissed.
#pragma once

#include <string_view>

namespace marrowfen::win32 {

enum class BoxKind { kInformation, kError };

void show_message_box(BoxKind kind, std::string_view title, std::string_view text);

}  // namespace marrowfen::win32
