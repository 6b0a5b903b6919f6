// Whether the program's standard output and error reach a person: a terminal
// or a file. A Windows GUI program started from Explorer, a shortcut or a
// workbook's button has neither, so what it has to say goes into a box.
#pragma once

namespace marrowfen {

// On Windows this attaches to the console of the program that started this
// one, if it has one, so that `Marrowfen.exe --help` in a command prompt prints
// there.
bool console_attached();

}  // namespace marrowfen
