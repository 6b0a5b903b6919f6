// Reading Basic module source just far enough to tell which Subs and
// Functions it declares: the office runs a macro only by its full path
// (library.module.name), while the program knows macros by name alone, as the
// spreadsheet's own "run macro" does.
#pragma once

#include <string_view>

namespace marrowfen::office {

// Whether `source` declares a Sub or Function called `name` (Basic names ignore
// letter case). Private procedures count too; the office decides whether they run.
bool declares_procedure(std::string_view source, std::string_view name);

}  // namespace marrowfen::office
