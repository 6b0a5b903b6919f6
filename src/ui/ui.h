// The windows the run shows. One implementation per toolkit (Qt on Linux,
// Win32 on Windows) and a scripted one for tests.
#pragma once

#include <functional>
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
  // How far the run has come: a determinate bar at done / total and a line
  // under the window's text, such as "買いウォッチ 42 / 100 AAPL". Cheap to
  // call for every row: it returns at once, whatever thread it is called on.
  virtual void show_progress(int done, int total, std::string_view line) = 0;
};

// When the progress window comes up.
enum class Appearance {
  kAtOnce,        // drawn before show_updating_window() returns
  kAfterAMoment,  // only once the run has lasted about a second, so that a quick run shows
                  // nothing but its closing box
};

class Ui {
 public:
  virtual ~Ui() = default;

  // An information box titled "確認" with one OK button, owned by a hidden
  // always-on-top window; returns when the user has dismissed it.
  virtual void info_box(std::string_view text) = 0;
  // The error box titled "エラー"; returns when dismissed. However long the
  // text, the box fits on the screen (the text wraps or scrolls).
  virtual void error_box(std::string_view text) = 0;
  // The selection window "更新選択": runs its event loop and returns the choice
  // (1 to 5) when the user ran it, nothing when the user cancelled or closed it.
  virtual std::optional<int> select() = 0;
  // The progress window; with kAtOnce it is built, centred and drawn before
  // this returns.
  virtual std::unique_ptr<ProgressWindow> show_updating_window(Appearance appearance) = 0;

  // Runs `work` while the windows keep answering: they repaint, move and stay
  // "responding" however long the network or the spreadsheet application
  // takes, and a call to the application that has been pending for more than
  // 30 s (pending_call()) brings up a notice naming what is waited for, with a
  // button 中止 that ends the program with status 1 (the reason on standard
  // error) and leaves the application running. Every other member may be
  // called from inside `work`. Returns what `work` returns.
  virtual int run_responsive(const std::function<int()>& work) = 0;
};

// The toolkit's windows; argc/argv are the toolkit's own. Defined by the
// platform's windows library.
std::unique_ptr<Ui> open_ui(int& argc, char** argv);

}  // namespace marrowfen
