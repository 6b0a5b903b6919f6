// The USD/JPY rate of the last business day, rounded to two decimals.
#pragma once

#include <chrono>

#include "base/dates.h"

namespace marrowfen {

class Clock;
class MarketData;

// Rounds to two decimals, an exact tie to the even digit, on the double's exact
// binary value: 155.125 -> 155.12, 155.375 -> 155.38, 2.675 -> 2.67 (2.675 is
// stored a little below the tie). Fails on infinity and NaN.
double round_rate(double value);

// Today's date on a fixed UTC+9 clock, whatever zone the machine is set to.
Date jst_today(std::chrono::sys_seconds now);

// The close of the daily bar dated the business day before today (UTC+9), or,
// when there is no such bar or it has no close, the quote record's
// "previousClose". A value that is no plausible rate (outside 50 to 500, or
// not finite) is a failure like any other. Every failure is an Error for the
// caller to show.
double lookup_rate(Clock& clock, MarketData& market);

}  // namespace marrowfen
