// The windows of the run on plain Win32: nothing to ship beside the .exe.
// commctrl.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include "ui/ui.h"
#include "ui/win32/message_box.h"
#include "ui/win32/progress_window.h"
#include "ui/win32/selection_window.h"

namespace marrowfen {
namespace win32 {
namespace {

class Win32Ui : public Ui {
 public:
  Win32Ui() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
  }

  void info_box(std::string_view text) override {
    show_message_box(BoxKind::kInformation, "確認", text);
  }
  void error_box(std::string_view text) override {
    show_message_box(BoxKind::kError, "エラー", text);
  }
  std::optional<int> select() override { return SelectionWindow().run(); }
  std::unique_ptr<ProgressWindow> show_updating_window(Appearance appearance) override {
    if (appearance == Appearance::kAfterAMoment) {
      // Not drawn until the windows can wait for the moment to pass.
      struct Unshown : ProgressWindow {
        void close() override {}
        void show_progress(int, int, std::string_view) override {}
      };
      return std::make_unique<Unshown>();
    }
    return std::make_unique<Win32ProgressWindow>();
  }
  int run_responsive(const std::function<int()>& work) override { return work(); }
};

}  // namespace
}  // namespace win32

std::unique_ptr<Ui> open_ui(int&, char**) { return std::make_unique<win32::Win32Ui>(); }

}  // namespace marrowfen
