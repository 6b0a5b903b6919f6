// The thread that owns the windows. Work that runs elsewhere (the run, while
// the windows keep answering) has everything that touches a window carried
// out here and waits for it.
#pragma once

#include <windows.h>

#include <functional>

namespace marrowfen::win32 {

// Waits for `event` while taking this thread's own messages: the windows'
// thread keeps its windows answering, and a thread in COM's single-threaded
// apartment must keep taking them too.
void wait_taking_messages(HANDLE event);

class GuiThread {
 public:
  // The calling thread becomes the windows' thread.
  GuiThread();
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;
  ~GuiThread();

  bool is_current() const { return GetCurrentThreadId() == thread_; }
  DWORD id() const { return thread_; }

  // Runs `task` on the windows' thread and returns when it is done, with its
  // exception if it threw. On that thread itself it runs at once; from
  // another, the windows' thread must be taking messages (run_responsive's
  // loop, a box, the selection window's loop all do).
  void run(const std::function<void()>& task) const;

 private:
  DWORD thread_;
  HWND hwnd_;  // message-only: receives the tasks
};

}  // namespace marrowfen::win32
