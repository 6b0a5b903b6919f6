// The sample workbook's Basic module (macros.bas), built into the generator.
#pragma once

namespace marrowfen::sample {
extern const char* const kMacros;
}
