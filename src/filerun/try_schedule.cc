#include "filerun/try_schedule.h"

#include "history/snapshot_schedule.h"

namespace marrowfen {

using std::chrono::minutes;
using std::chrono::seconds;

seconds wait_after_try(int failed) {
  switch (failed) {
    case 1:
      return seconds{30};
    case 2:
      return minutes{1};
    case 3:
      return minutes{2};
    case 4:
      return minutes{5};
    default:
      return minutes{15};
  }
}

TrySchedule::TrySchedule(std::chrono::sys_seconds start, const DateTime& local_start)
    : start_(start), due_(snapshot_due(local_start)) {}

seconds TrySchedule::span() const { return due_ ? kTriesWhileDue : kTriesWhenNothingIsDue; }

bool TrySchedule::open_at(std::chrono::sys_seconds now, const DateTime& local_now) const {
  if (now - start_ > span()) return false;
  return !due_ || snapshot_due(local_now) == due_;
}

std::optional<std::chrono::sys_seconds> TrySchedule::next(int failed, std::chrono::sys_seconds now,
                                                          const DateTime& local_now) const {
  const seconds wait = wait_after_try(failed);
  // The local clock keeps its distance from the wall clock over a wait (a
  // change of summer time in between moves the end of the span by an hour).
  if (!open_at(now + wait, add_seconds(local_now, wait))) return std::nullopt;
  return now + wait;
}

}  // namespace marrowfen
