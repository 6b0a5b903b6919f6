// Calendar helpers shared by the core: date-times as cells hold them, spreadsheet
// date serials, weekdays counted Monday = 0, and the business date.
#pragma once

#include <chrono>
#include <string>

namespace marrowfen {

using Date = std::chrono::year_month_day;

// A naive (zone-less) date and time of day to the second, as a cell or the
// local clock gives it.
struct DateTime {
  Date date{};
  std::chrono::seconds time{0};  // since midnight, 0 <= time < 24h

  bool operator==(const DateTime&) const = default;
};

inline DateTime at_midnight(Date d) { return DateTime{d, std::chrono::seconds{0}}; }

// Monday 0 ... Sunday 6.
int weekday_mon0(Date d);

Date add_days(Date d, int days);
// `dt` moved by `by` (either way), across midnights as needed.
DateTime add_seconds(const DateTime& dt, std::chrono::seconds by);

// The latest Monday-to-Friday date before `today`: today - 1, but today - 2 on a
// Sunday and today - 3 on a Monday. Holidays are not considered.
Date business_date(Date today);

// Spreadsheet date serial: days (with fraction for time of day) since 1899-12-30.
double to_serial(const DateTime& dt);
DateTime from_serial(double serial);

// "2024-03-05" and "2024-03-05 10:00:00" for descriptions and logs.
std::string format_date(Date d);
std::string format_date_time(const DateTime& dt);

}  // namespace marrowfen
