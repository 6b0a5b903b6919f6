// The window "更新選択" in which the user picks what to refresh.
#pragma once

#include <windows.h>

#include <array>
#include <optional>

namespace marrowfen::win32 {

// Knows nothing of sheets or refreshes: it only collects the choice (1 to 5)
// and whether the user ran it. Whoever opened it does the work afterwards.
class SelectionWindow {
 public:
  // Builds the window, centres it, shows it and gives the run button the focus.
  SelectionWindow();
  SelectionWindow(const SelectionWindow&) = delete;
  SelectionWindow& operator=(const SelectionWindow&) = delete;
  ~SelectionWindow();

  // Processes the window's events until it has been closed, whichever way;
  // then the choice when the user ran it, nothing when cancelled or closed.
  std::optional<int> run();

  // The option selected now; 1 when the window opens.
  int choice() const;

  HWND hwnd() const { return hwnd_; }
  HWND prompt() const { return prompt_; }
  HWND option(int choice) const { return options_[static_cast<size_t>(choice - 1)]; }
  HWND run_button() const { return run_button_; }
  HWND cancel_button() const { return cancel_button_; }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void build();
  void layout(UINT dpi, const RECT* suggested);
  bool handle_key(const MSG& msg);
  void run_selected();
  void cancel();

  HWND hwnd_ = nullptr;
  HWND prompt_ = nullptr;
  std::array<HWND, 5> options_{};
  HWND run_button_ = nullptr;
  HWND cancel_button_ = nullptr;
  std::optional<int> result_;
};

}  // namespace marrowfen::win32
