// The platform's clock: its wall-clock sleep ends once the wall clock has
// reached the instant asked for, never before.
#include <gtest/gtest.h>

#include <chrono>

#include "base/clock.h"

namespace marrowfen {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, SleepsUntilTheWallClockHasReachedTheInstant) {
  Clock& clock = system_clock();
  const auto when = clock.utc_now() + 1s;
  clock.sleep_until(when);
  EXPECT_GE(clock.utc_now(), when);
  // An instant already past: back at once (a hang would time the test out).
  clock.sleep_until(when - 60s);
}

}  // namespace
}  // namespace marrowfen
