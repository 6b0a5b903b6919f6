#include "dispatch/rate.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "market/market_data.h"

namespace marrowfen {

namespace {

constexpr const char* kSymbol = "USDJPY=X";

// A dollar has cost between about 75 and 360 yen since the float began; a
// value outside this band is a broken reply, and it must not reach A2 of
// every quote sheet and the asset history's permanent rows.
constexpr double kLowest = 50;
constexpr double kHighest = 500;

double plausible(double value, const char* source) {
  if (std::isfinite(value) && value >= kLowest && value <= kHighest) return value;
  char shown[64];
  std::snprintf(shown, sizeof shown, "%.15g", value);
  throw Error(std::string(source) + " の値 " + shown +
              " はドル円レートとしてあり得ません（50〜500 の範囲外です）");
}

}  // namespace

double round_rate(double value) {
  if (!std::isfinite(value)) throw Error("ドル円レートが数値ではありません");
  // Fixed-precision to_chars rounds the exact binary value correctly, ties to
  // even; reading the digits back gives the nearest double to the rounded rate.
  char buf[400];
  const auto out = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  double rounded = 0;
  std::from_chars(buf, out.ptr, rounded);
  return rounded;
}

Date jst_today(std::chrono::sys_seconds now) {
  return Date{std::chrono::floor<std::chrono::days>(now + std::chrono::hours{9})};
}

double lookup_rate(Clock& clock, MarketData& market) {
  const Date yesterday = business_date(jst_today(clock.utc_now()));
  for (const Bar& bar : market.daily_bars(kSymbol, "7d", "1d")) {
    // A bar of that date without a close counts as no bar.
    if (bar.date == yesterday && bar.close && std::isfinite(*bar.close)) {
      return round_rate(plausible(*bar.close, "日足の終値"));
    }
  }
  const QuoteRecord record = market.quote(kSymbol);
  const auto it = record.find("previousClose");
  if (it == record.end()) throw Error("'previousClose'");
  const double* close = std::get_if<double>(&it->second);
  if (close == nullptr || !std::isfinite(*close)) {
    throw Error("'previousClose' が数値ではありません");
  }
  return round_rate(plausible(*close, "'previousClose'"));
}

}  // namespace marrowfen
