// When a run with nobody at the screen tries again after a failure that may
// pass (Error::passing): after 30 s, then 1, 2 and 5 minutes, then every 15
// minutes, for as long as the snapshot the run would take is still due (until
// the next US session opens) and at most 8 hours; a run started when no
// snapshot is due tries for at most an hour. A laptop that wakes at 08:10 and
// runs the 07:30 timer before its Wi-Fi is back still gets its morning.
#pragma once

#include <chrono>
#include <optional>

#include "base/dates.h"

namespace marrowfen {

inline constexpr std::chrono::hours kTriesWhileDue{8};
inline constexpr std::chrono::hours kTriesWhenNothingIsDue{1};

// The wait after the n-th failed try (n >= 1).
std::chrono::seconds wait_after_try(int failed);

class TrySchedule {
 public:
  // The run's start on the wall clock and on the local clock.
  TrySchedule(std::chrono::sys_seconds start, const DateTime& local_start);

  // When to try again after `failed` tries, asked at `now` (`local_now` on the
  // local clock): nothing when that would be past the span.
  std::optional<std::chrono::sys_seconds> next(int failed, std::chrono::sys_seconds now,
                                               const DateTime& local_now) const;
  // Whether a try may still be made at `now`: a computer that slept through a
  // wait may wake after the span.
  bool open_at(std::chrono::sys_seconds now, const DateTime& local_now) const;

 private:
  std::chrono::seconds span() const;

  std::chrono::sys_seconds start_;
  std::optional<Date> due_;  // the business date of the snapshot due at the start
};

}  // namespace marrowfen
