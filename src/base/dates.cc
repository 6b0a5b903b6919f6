#include "base/dates.h"

#include <cmath>
#include <cstdio>

namespace marrowfen {

namespace {
constexpr std::chrono::sys_days kSerialEpoch =
    std::chrono::sys_days{std::chrono::year{1899} / std::chrono::December / 30};
constexpr double kSecondsPerDay = 86400.0;
}  // namespace

int weekday_mon0(Date d) {
  // iso_encoding: Monday 1 ... Sunday 7.
  return static_cast<int>(std::chrono::weekday{std::chrono::sys_days{d}}.iso_encoding()) - 1;
}

Date add_days(Date d, int days) { return Date{std::chrono::sys_days{d} + std::chrono::days{days}}; }

DateTime add_seconds(const DateTime& dt, std::chrono::seconds by) {
  const auto total = std::chrono::sys_days{dt.date} + dt.time + by;
  const auto day = std::chrono::floor<std::chrono::days>(total);
  return DateTime{Date{day}, total - day};
}

Date business_date(Date today) {
  switch (weekday_mon0(today)) {
    case 6:
      return add_days(today, -2);
    case 0:
      return add_days(today, -3);
    default:
      return add_days(today, -1);
  }
}

double to_serial(const DateTime& dt) {
  const auto days = (std::chrono::sys_days{dt.date} - kSerialEpoch).count();
  return static_cast<double>(days) + static_cast<double>(dt.time.count()) / kSecondsPerDay;
}

DateTime from_serial(double serial) {
  // Round to the second first, so that 45306.9999999 (a float's idea of midnight)
  // lands on the next day rather than at 23:59:59.
  const auto total = static_cast<long long>(std::llround(serial * kSecondsPerDay));
  long long days = total / 86400;
  long long secs = total % 86400;
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  return DateTime{Date{kSerialEpoch + std::chrono::days{days}}, std::chrono::seconds{secs}};
}

std::string format_date(Date d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

std::string format_date_time(const DateTime& dt) {
  const long long s = dt.time.count();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %02lld:%02lld:%02lld", format_date(dt.date).c_str(), s / 3600,
                s / 60 % 60, s % 60);
  return buf;
}

}  // namespace marrowfen
