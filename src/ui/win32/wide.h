// The program's UTF-8 texts as the UTF-16 every Win32 window takes.
#pragma once

#include "base/utf16.h"

namespace marrowfen::win32 {

using marrowfen::to_wide;

}  // namespace marrowfen::win32
