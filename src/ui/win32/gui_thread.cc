#include "ui/win32/gui_thread.h"

#include <exception>

#include "base/error.h"

namespace marrowfen::win32 {

namespace {

constexpr wchar_t kClass[] = L"MarrowfenGuiThread";
constexpr UINT kRunTask = WM_APP + 1;

struct Task {
  const std::function<void()>* work;
  std::exception_ptr failure;
  HANDLE done;
};

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunTask) {
    auto* task = reinterpret_cast<Task*>(lp);
    try {
      (*task->work)();
    } catch (...) {
      task->failure = std::current_exception();
    }
    SetEvent(task->done);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void register_class() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) throw Error("ウィンドウの処理を始められません");
}

}  // namespace

void wait_taking_messages(HANDLE event) {
  for (;;) {
    const DWORD r =
        MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) return;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

GuiThread::GuiThread() : thread_(GetCurrentThreadId()) {
  register_class();
  hwnd_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  if (hwnd_ == nullptr) throw Error("ウィンドウの処理を始められません");
}

GuiThread::~GuiThread() { DestroyWindow(hwnd_); }

void GuiThread::run(const std::function<void()>& work) const {
  if (is_current()) {
    work();
    return;
  }
  Task task{&work, nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  if (task.done == nullptr || !PostMessageW(hwnd_, kRunTask, 0, reinterpret_cast<LPARAM>(&task))) {
    if (task.done != nullptr) CloseHandle(task.done);
    throw Error("ウィンドウの処理を依頼できません");
  }
  wait_taking_messages(task.done);
  CloseHandle(task.done);
  if (task.failure) std::rethrow_exception(task.failure);
}

}  // namespace marrowfen::win32
