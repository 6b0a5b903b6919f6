// Shows one of the run's windows and keeps it up until the process is killed,
// so that scripts/screenshot can capture it as the user sees it.
//   marrowfen_ui_gallery selection|progress|completion|notice
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "ui/qt/centring.h"
#include "ui/qt/notice_window.h"
#include "ui/ui.h"

namespace {

int usage() {
  std::fputs("usage: marrowfen_ui_gallery selection|progress|completion|notice\n", stderr);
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
    // A run blocked in the middle of a watch list, its windows answering.
    ui->run_responsive([&ui] {
      auto window = ui->show_updating_window(marrowfen::Appearance::kAtOnce);
      window->show_progress(42, 100, "買いウォッチ 42 / 100 AAPL");
      pause();
      return 0;
    });
  } else if (which == "notice") {
    // As it looks once a macro has kept the application busy for 30 s.
    marrowfen::qt::NoticeWindow notice;
    notice.show_waiting("マクロ「py保有株管理ソート」の実行", std::chrono::seconds(30));
    marrowfen::qt::centre_on_screen(notice);
    notice.show();
    return QApplication::exec();
  } else {
    return usage();
  }
  return 0;
}
