#include "history/snapshot_schedule.h"

#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "history/asset_history.h"
#include "history/position_history.h"

namespace marrowfen {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The US session's close (16:00) and open (09:30) New York time on a UTC+9
// clock, with and without US daylight saving.
constexpr seconds kCloseInside = hours{5};
constexpr seconds kOpenInside = hours{22} + minutes{30};
constexpr seconds kCloseOutside = hours{6};
constexpr seconds kOpenOutside = hours{23} + minutes{30};

// The first Sunday on or after `from`.
Date sunday_on_or_after(Date from) { return add_days(from, 6 - weekday_mon0(from)); }

}  // namespace

bool inside_dst_window(Date business_date, int year) {
  const std::chrono::year y{year};
  const auto start = std::chrono::sys_days{sunday_on_or_after(y / std::chrono::March / 8)};
  const auto end = std::chrono::sys_days{sunday_on_or_after(y / std::chrono::November / 1)};
  const auto d = std::chrono::sys_days{business_date};
  return start < d && d < end;
}

std::optional<Date> snapshot_due(const DateTime& now) {
  const Date today = now.date;
  const seconds t = now.time;
  // The window is that of the year of yesterday, before the weekend shifts.
  const int window_year = static_cast<int>(add_days(today, -1).year());
  const Date business = business_date(today);
  const bool inside = inside_dst_window(business, window_year);
  const seconds close = inside ? kCloseInside : kCloseOutside;
  const seconds open = inside ? kOpenInside : kOpenOutside;

  bool due = false;
  switch (weekday_mon0(today)) {
    case 0:  // Monday: Friday's session closed long ago; due until Monday's opens.
      due = t < open;
      break;
    case 5:  // Saturday: due once Friday's session has closed.
      due = t > close;
      break;
    case 6:  // Sunday: always.
      due = true;
      break;
    default:
      due = close < t && t < open;
      break;
  }
  if (!due) return std::nullopt;
  return business;
}

void SnapshotSchedule::run(const std::string& sheet_name) {
  const DateTime now = services_.clock.local_now();
  const bool holdings = sheet_name == "保有株管理";
  if (!holdings && sheet_name != "損益管理") throw Error("未対応のシート名です: " + sheet_name);
  const auto business = snapshot_due(now);
  if (!business) return;
  if (holdings) {
    AssetHistory(services_).run(*business);
  } else {
    PositionHistory(services_).run(*business);
  }
}

}  // namespace marrowfen
