// The window "更新中" that stays up while a refresh started from the selection
// window runs. It is drawn once and then left alone: the refresh runs on the
// same thread, so nothing redraws it until it is closed.
#pragma once

#include <windows.h>

#include "ui/ui.h"

namespace marrowfen::win32 {

class Win32ProgressWindow : public ProgressWindow {
 public:
  // Builds, centres and draws the window before returning.
  Win32ProgressWindow();
  ~Win32ProgressWindow() override { close(); }
  void close() override;
  void show_progress(int, int, std::string_view) override {}

  HWND hwnd() const { return hwnd_; }
  HWND label() const { return label_; }

 private:
  HWND hwnd_ = nullptr;
  HWND label_ = nullptr;
};

}  // namespace marrowfen::win32
