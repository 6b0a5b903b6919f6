#include "host/uno/watchdog.h"

namespace marrowfen::office {

Watchdog::Watchdog(Deadline deadline, std::function<void()> action) {
  if (std::chrono::steady_clock::now() >= deadline) {
    // Too late before the call has begun: it meets a failed link at once,
    // rather than racing a thread that would end it a moment later.
    fired_ = true;
    action();
    return;
  }
  thread_ = std::thread([this, deadline, action = std::move(action)] {
    {
      std::unique_lock lock(mutex_);
      if (cancelled_.wait_until(lock, deadline, [this] { return done_; })) return;
      fired_ = true;
    }
    action();
  });
}

Watchdog::~Watchdog() {
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  cancelled_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Watchdog::fired() const {
  const std::lock_guard lock(mutex_);
  return fired_;
}

}  // namespace marrowfen::office
