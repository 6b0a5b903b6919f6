// The window "更新中" that stays up, unchanging, while a refresh runs.
#pragma once

#include <QWidget>
#include <memory>

#include "ui/ui.h"

namespace marrowfen::qt {

// Built, centred and drawn on construction. The refresh that follows blocks our
// only thread, so this one drawing is all the user sees until it closes.
class QtProgressWindow : public ProgressWindow {
 public:
  QtProgressWindow();
  ~QtProgressWindow() override;
  void close() override;
  void show_progress(int, int, std::string_view) override {}

  // For tests and screenshots; null once closed.
  QWidget* widget() const { return window_.get(); }

 private:
  std::unique_ptr<QWidget> window_;
};

}  // namespace marrowfen::qt
