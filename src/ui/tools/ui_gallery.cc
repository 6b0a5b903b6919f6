// Shows one of the run's windows and keeps it up until the process is killed,
// so that scripts/screenshot can capture it as the user sees it.
//   marrowfen_ui_gallery selection|progress|completion
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "ui/ui.h"

namespace {

int usage() {
  std::fputs("usage: marrowfen_ui_gallery selection|progress|completion\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  const std::string_view which = argv[1];
  int qt_argc = 1;
  auto ui = marrowfen::open_ui(qt_argc, argv);
  if (which == "selection") {
    // What the user chose, for trying the keys by hand (0: cancelled).
    std::printf("%d\n", ui->select().value_or(0));
  } else if (which == "completion") {
    ui->info_box("終了しました");
  } else if (which == "progress") {
    // Blocked like a refresh, with no event processed after the window's own
    // drawing: what is captured is what the user sees while the work runs.
    auto window = ui->show_updating_window(marrowfen::Appearance::kAtOnce);
    pause();
  } else {
    return usage();
  }
  return 0;
}
