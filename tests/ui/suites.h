// The QtTest suites of the windows share one application (Qt allows only one),
// so they live in one binary and each ctest entry runs one suite by name.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "ui/ui.h"

namespace marrowfen::test {

using SuiteFactory = std::function<std::unique_ptr<QObject>()>;

bool register_suite(const char* name, SuiteFactory make);
// Nothing when no suite has that name.
std::unique_ptr<QObject> make_suite(const char* name);

// The windows under test, as the program opens them.
Ui& ui();

// `ui_tests --abort-child`: a program whose run the user ends with 中止 (see
// notice_test.cc); it should never return.
int abort_child(Ui& ui);

}  // namespace marrowfen::test

#define MARROWFEN_UI_SUITE(Class)                    \
  [[maybe_unused]] static const bool Class##_added = \
      marrowfen::test::register_suite(#Class, [] { return std::make_unique<Class>(); })
