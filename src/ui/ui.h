// The windows the run shows. One implementation per toolkit (Qt on Linux,
// Win32 on Windows) and a scripted one for tests.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace marrowfen {

// The progress window "更新中": open while it lives, closed by close() or when
// destroyed, whichever comes first.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void close() = 0;
};

class Ui {
 public:
  virtual ~Ui() = default;

  // An information box titled "確認" with one OK button, owned by a hidden
  // always-on-top window; returns when the user has dismissed it.
  virtual void info_box(std::string_view text) = 0;
  // The error box titled "エラー"; returns when dismissed.
  virtual void error_box(std::string_view text) = 0;
  // The selection window "更新選択": runs its event loop and returns the choice
  // (1 to 5) when the user ran it, nothing when the user cancelled or closed it.
  virtual std::optional<int> select() = 0;
  // Builds, centres and draws the progress window before returning it.
  virtual std::unique_ptr<ProgressWindow> show_updating_window() = 0;
};

// The toolkit's windows; argc/argv are the toolkit's own. Defined by the
// platform's windows library.
std::unique_ptr<Ui> open_ui(int& argc, char** argv);

}  // namespace marrowfen
