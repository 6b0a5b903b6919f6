// The clock and the environment, read through one seam so that tests can set them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/dates.h"

namespace marrowfen {

class Clock {
 public:
  virtual ~Clock() = default;
  // The machine's local date and time of day, to the second.
  virtual DateTime local_now() = 0;
  // The current instant, for dates on a fixed-offset clock.
  virtual std::chrono::sys_seconds utc_now() = 0;
  // Returns once utc_now() has reached `when`. Measured on the wall clock,
  // not on the time the computer was awake: a computer that sleeps through
  // the wait returns as soon as it wakes, not that long after it.
  virtual void sleep_until(std::chrono::sys_seconds when) = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value, or nothing when it is unset.
  virtual std::optional<std::string> get(std::string_view name) = 0;
};

// The real ones, for the program (one implementation per platform).
Clock& system_clock();
Environment& process_environment();

}  // namespace marrowfen
