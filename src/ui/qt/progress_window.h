// The window "更新中" that stays up while a refresh runs: its text, a bar and
// a line saying where the run is.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <string>

#include "ui/ui.h"

class QLabel;
class QProgressBar;

namespace marrowfen::qt {

// The widget itself; lives on the GUI thread.
class ProgressView : public QWidget {
  Q_OBJECT

 public:
  ProgressView();

  // Safe from any thread and cheap: only the latest report is kept, and at
  // most one update is queued for the GUI thread at a time, however fast the
  // reports come (from the GUI thread itself it applies at once).
  void report(int done, int total, std::string_view line);

  QProgressBar* bar() const { return bar_; }
  QLabel* line() const { return line_; }

 protected:
  // The user cannot close it (title bar, Alt+F4): the run goes on and
  // decides when it closes.
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Report {
    int done = 0;
    int total = 0;
    std::string line;
  };
  void apply_when_due();
  void apply();

  QProgressBar* bar_ = nullptr;
  QLabel* line_ = nullptr;
  std::mutex mutex_;
  Report latest_;
  bool queued_ = false;
  QElapsedTimer last_applied_;  // GUI thread only
};

// Owned by whoever asked for the window, on whatever thread; the widget is
// made, changed and destroyed on the GUI thread.
class QtProgressWindow : public ProgressWindow {
 public:
  explicit QtProgressWindow(Appearance appearance);
  ~QtProgressWindow() override;
  void close() override;
  void show_progress(int done, int total, std::string_view line) override;

  // For tests and screenshots; null once closed.
  ProgressView* widget() const { return view_.get(); }

 private:
  std::unique_ptr<ProgressView> view_;
};

}  // namespace marrowfen::qt
