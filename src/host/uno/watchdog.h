// A bound on a call that has none of its own: a UNO call waits for the office
// for as long as it takes. The watchdog runs an action that makes the call
// fail (kill the office, close the connection) if the call is still waiting
// at the deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace marrowfen::office {

using Deadline = std::chrono::steady_clock::time_point;

class Watchdog {
 public:
  // `action` runs on the watchdog's own thread, at `deadline`, unless the
  // watchdog has been destroyed by then; in the constructor itself when
  // `deadline` has passed already.
  Watchdog(Deadline deadline, std::function<void()> action);
  // Waits for the action when it has started.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Whether the action ran: the call failed because it was too late.
  bool fired() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cancelled_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace marrowfen::office
