// UTF-8 (the program's texts) to and from UTF-16 (every Windows API).
#pragma once

#include "base/utf16.h"

namespace marrowfen::excel {

using marrowfen::to_utf8;
using marrowfen::to_wide;

}  // namespace marrowfen::excel
