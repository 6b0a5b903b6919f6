// ui_tests <Suite> [QtTest options]: runs one suite against the real windows.
#include <QTest>
#include <cstdio>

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
