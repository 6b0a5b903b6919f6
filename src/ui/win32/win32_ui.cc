// The windows of the run on plain Win32: nothing to ship beside the .exe.
// commctrl.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
// clang-format on

#include <chrono>
#include <exception>
#include <thread>

#include "base/clock.h"
#include "ui/layout.h"
#include "ui/ui.h"
#include "ui/win32/gui_thread.h"
#include "ui/win32/message_box.h"
#include "ui/win32/notice_window.h"
#include "ui/win32/progress_window.h"
#include "ui/win32/selection_window.h"

namespace marrowfen {
namespace win32 {
namespace {

// Runs on the windows' thread, returning what `f` returns.
template <typename F>
auto on(const GuiThread& gui, F f) {
  decltype(f()) result{};
  gui.run([&] { result = f(); });
  return result;
}

// Closes a handle when it goes.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

class Win32Ui : public Ui {
 public:
  Win32Ui() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
  }

  void info_box(std::string_view text) override {
    gui_.run([&] { show_message_box(BoxKind::kInformation, "確認", text); });
  }
  void error_box(std::string_view text) override {
    gui_.run([&] { show_message_box(BoxKind::kError, "エラー", text); });
  }
  std::optional<int> select() override {
    return on(gui_, [] { return SelectionWindow().run(); });
  }
  std::unique_ptr<ProgressWindow> show_updating_window(Appearance appearance) override {
    std::chrono::milliseconds delay{0};
    if (appearance == Appearance::kAfterAMoment) {
      // A moment counted from the start of the run, not from this call.
      const auto start = run_start_.value_or(std::chrono::steady_clock::now());
      const auto shown_at = start + layout::kProgressDelay;
      delay = std::max(std::chrono::milliseconds(1),
                       std::chrono::duration_cast<std::chrono::milliseconds>(
                           shown_at - std::chrono::steady_clock::now()));
    }
    return std::make_unique<Win32ProgressWindow>(gui_, delay);
  }

  // `work` runs on a thread of its own, with COM's single-threaded apartment
  // for the spreadsheet application's host, which it opens. This thread
  // keeps the windows answering meanwhile and carries out the windows' calls
  // that `work` makes.
  int run_responsive(const std::function<int()>& work) override {
    run_start_ = std::chrono::steady_clock::now();
    NoticeWindow notice;
    notice.watch(layout::notice_after(process_environment().get(layout::kNoticeAfterVariable)));
    const Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (done.get() == nullptr) return work();
    int result = 0;
    std::exception_ptr failure;
    std::thread worker([&] {
      const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      try {
        result = work();
      } catch (...) {
        failure = std::current_exception();
      }
      if (SUCCEEDED(com)) CoUninitialize();
      SetEvent(done.get());
    });
    wait_taking_messages(done.get());
    worker.join();
    run_start_.reset();
    if (failure) std::rethrow_exception(failure);
    return result;
  }

 private:
  GuiThread gui_;
  std::optional<std::chrono::steady_clock::time_point> run_start_;
};

}  // namespace
}  // namespace win32

std::unique_ptr<Ui> open_ui(int&, char**) { return std::make_unique<win32::Win32Ui>(); }

}  // namespace marrowfen
