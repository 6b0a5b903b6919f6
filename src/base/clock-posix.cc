#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/clock.h"

namespace marrowfen {

namespace {

class PosixClock : public Clock {
 public:
  DateTime local_now() override {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const Date date{std::chrono::year{tm.tm_year + 1900},
                    std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                    std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
    // tm_sec may be 60 on a leap second; keep the time of day inside the day.
    const int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    return DateTime{date, std::chrono::seconds{tm.tm_hour * 3600 + tm.tm_min * 60 + sec}};
  }

  std::chrono::sys_seconds utc_now() override {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  }

  // An absolute timer on CLOCK_REALTIME fires once the wall clock has passed
  // its time, also when that happened while the computer was suspended; a
  // relative sleep (CLOCK_MONOTONIC) would stand still during the suspend.
  void sleep_until(std::chrono::sys_seconds when) override {
    const timespec at{static_cast<std::time_t>(when.time_since_epoch().count()), 0};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }
};

class PosixEnvironment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

Clock& system_clock() {
  static PosixClock clock;
  return clock;
}

Environment& process_environment() {
  static PosixEnvironment env;
  return env;
}

}  // namespace marrowfen
