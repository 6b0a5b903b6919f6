// The window "更新選択" in which the user picks what to refresh.
#pragma once

#include <QWidget>
#include <optional>

class QButtonGroup;
class QPushButton;
class QVBoxLayout;

namespace marrowfen::qt {

// Knows nothing of sheets or refreshes: it only collects the choice (1 to 5)
// and whether the user ran it. Whoever opened it does the work afterwards.
class SelectionWindow : public QWidget {
  Q_OBJECT

 public:
  SelectionWindow();

  // The option selected now; 1 when the window opens.
  int choice() const;
  // The choice when the user ran it, nothing before that or when cancelled.
  std::optional<int> result() const { return result_; }

  QPushButton* run_button() const { return run_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }

 signals:
  // Emitted once the window has been closed, whichever way.
  void finished();

 public slots:
  void run_selected();
  void cancel();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void add_prompt();
  void add_options();
  void add_buttons();
  void bind_keys();

  QVBoxLayout* stack_ = nullptr;
  QButtonGroup* options_ = nullptr;
  QPushButton* run_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  std::optional<int> result_;
};

}  // namespace marrowfen::qt
