// The windows of the run on Qt Widgets.
#pragma once

#include <QApplication>
#include <QTranslator>
#include <memory>

#include "ui/ui.h"

namespace marrowfen::qt {

// Owns the application object, so it must be the only one and outlive every
// window it shows. Every member may be called on the GUI thread (the one that
// made it) or, during run_responsive, from the work's thread.
class QtUi : public Ui {
 public:
  QtUi(int& argc, char** argv);

  void info_box(std::string_view text) override;
  void error_box(std::string_view text) override;
  std::optional<int> select() override;
  std::unique_ptr<ProgressWindow> show_updating_window(Appearance appearance) override;
  int run_responsive(const std::function<int()>& work) override;

 private:
  QApplication app_;
  QTranslator translator_;
};

}  // namespace marrowfen::qt
