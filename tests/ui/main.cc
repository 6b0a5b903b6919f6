// ui_tests <Suite> [QtTest options]: runs one suite against the real windows.
// ui_tests --abort-child: the program that a test ends with 中止.
#include <QTest>
#include <cstdio>
#include <string_view>

#include "suites.h"
#include "ui/ui.h"

namespace marrowfen::test {
namespace {
Ui* the_ui = nullptr;
}  // namespace

Ui& ui() { return *the_ui; }

}  // namespace marrowfen::test

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: ui_tests <Suite> [QtTest options]\n", stderr);
    return 2;
  }
  if (std::string_view(argv[1]) == "--abort-child") {
    int qt_argc = 1;
    auto ui = marrowfen::open_ui(qt_argc, argv);
    return marrowfen::test::abort_child(*ui);
  }
  auto suite = marrowfen::test::make_suite(argv[1]);
  if (!suite) {
    std::fprintf(stderr, "no suite named %s\n", argv[1]);
    return 2;
  }
  auto ui = marrowfen::open_ui(argc, argv);
  marrowfen::test::the_ui = ui.get();
  // QtTest reads its options after the program name; the suite name is ours.
  argv[1] = argv[0];
  return QTest::qExec(suite.get(), argc - 1, argv + 1);
}
