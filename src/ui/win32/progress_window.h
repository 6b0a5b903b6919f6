// The window "更新中" that stays up while a refresh runs: its two lines of
// text, a determinate bar and one line saying where the run is. It belongs to
// the windows' thread; the run may call it from its own thread, and progress
// reports then cost only a posted message, however many come.
#pragma once

#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>

#include "ui/ui.h"
#include "ui/win32/gui_thread.h"

namespace marrowfen::win32 {

class Win32ProgressWindow : public ProgressWindow {
 public:
  // Builds and centres the window on the windows' thread; shows and draws it
  // at once, or only after `delay` when that is longer than zero.
  explicit Win32ProgressWindow(const GuiThread& gui,
                               std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  ~Win32ProgressWindow() override { close(); }
  void close() override;
  void show_progress(int done, int total, std::string_view line) override;

  HWND hwnd() const { return hwnd_; }
  HWND label() const { return label_; }
  HWND bar() const { return bar_; }
  HWND line() const { return line_; }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void build(std::chrono::milliseconds delay);
  void layout(UINT dpi, const RECT* suggested);
  void apply_progress();

  const GuiThread& gui_;
  HWND hwnd_ = nullptr;
  HWND label_ = nullptr;
  HWND bar_ = nullptr;
  HWND line_ = nullptr;

  // The latest report, taken by the windows' thread when it gets to it.
  std::mutex mutex_;
  int done_ = 0;
  int total_ = 0;
  std::wstring text_;
  bool posted_ = false;
};

}  // namespace marrowfen::win32
