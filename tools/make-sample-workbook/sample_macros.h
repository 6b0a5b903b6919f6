// The sample workbook's Basic modules, built into the generator: the macros
// the program calls (macros.bas) and the launcher that starts the program from
// the workbook (docs/launcher.bas).
#pragma once

namespace marrowfen::sample {
extern const char* const kMacros;
extern const char* const kLauncher;
}  // namespace marrowfen::sample
