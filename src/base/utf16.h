// UTF-8, the program's texts, to and from UTF-16, what every Windows API takes.
// Defined for Windows builds only (utf16-win32.cc).
#pragma once

#include <string>
#include <string_view>

namespace marrowfen {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace marrowfen
