#include "market/pace.h"

namespace marrowfen::market {

void Pace::refused() {
  std::lock_guard lock(mutex_);
  capacity_ = 1;
}

bool Pace::one_at_a_time() const {
  std::lock_guard lock(mutex_);
  return capacity_ == 1;
}

void Pace::enter(const Turn& turn) {
  const auto watch = turn.cancel.watch([this] {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  const auto me = waiting_.insert(turn.order);
  changed_.wait(lock, [&] {
    return turn.cancel.cancelled() || (seated_ < capacity_ && *waiting_.begin() == turn.order);
  });
  waiting_.erase(me);
  // Whoever is now first among those waiting may go.
  changed_.notify_all();
  if (turn.cancel.cancelled()) throw Abandoned{};
  ++seated_;
}

void Pace::leave() {
  std::lock_guard lock(mutex_);
  --seated_;
  changed_.notify_all();
}

}  // namespace marrowfen::market
