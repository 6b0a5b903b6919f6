// The program's UTF-8 texts as the UTF-16 every Win32 window takes.
#pragma once

#include <string>
#include <string_view>

namespace marrowfen::win32 {

std::wstring to_wide(std::string_view utf8);

}  // namespace marrowfen::win32
