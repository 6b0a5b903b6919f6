// Bar dates from the system's zoneinfo (date/tz.h built with USE_OS_TZDB):
// the service stamps bars in exchange time, and only a real tz database gets
// the days on both sides of a daylight-saving change right.
#include <date/tz.h>

#include <exception>

#include "market/zone_dates.h"

namespace marrowfen::market {

std::optional<Date> date_in_zone(std::int64_t unix_seconds, const std::string& zone) {
  try {
    const date::time_zone* tz = date::locate_zone(zone);
    const std::chrono::sys_seconds instant{std::chrono::seconds{unix_seconds}};
    const auto local = tz->to_local(instant);
    const auto days = std::chrono::floor<std::chrono::days>(local.time_since_epoch());
    return Date{std::chrono::sys_days{days}};
  } catch (const std::exception&) {
    return std::nullopt;  // an unknown zone, or no zoneinfo on the machine
  }
}

}  // namespace marrowfen::market
