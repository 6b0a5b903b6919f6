// Bar dates on Windows without an IANA database shipped beside the program:
// the service stamps daily bars in the exchange's zone, and the bars this
// tool asks for come from a few zones only (the yen rate is dated in London,
// US listings in New York). Each is written down as its offset and the
// daylight-saving rule in force since 2007; a zone not listed is reported as
// unknown, as with the database.
#include <array>
#include <chrono>
#include <string_view>

#include "market/zone_dates.h"

namespace marrowfen::market {
namespace {

using namespace std::chrono;

enum class Summer { kNone, kEu, kUs };

struct Zone {
  std::string_view name;
  minutes standard;
  Summer summer;
};

constexpr std::array<Zone, 8> kZones = {{
    {"Europe/London", minutes{0}, Summer::kEu},
    {"America/New_York", hours{-5}, Summer::kUs},
    {"America/Chicago", hours{-6}, Summer::kUs},
    {"Asia/Tokyo", hours{9}, Summer::kNone},
    {"UTC", minutes{0}, Summer::kNone},
    {"Etc/UTC", minutes{0}, Summer::kNone},
    {"GMT", minutes{0}, Summer::kNone},
    {"Etc/GMT", minutes{0}, Summer::kNone},
}};

// The n-th Sunday of a month (n = 1, 2, ...), or the last one.
sys_days sunday(year y, month m, unsigned n) { return sys_days{y / m / Sunday[n]}; }
sys_days last_sunday(year y, month m) { return sys_days{y / m / Sunday[last]}; }

// EU: from 01:00 UTC on the last Sunday of March to 01:00 UTC on the last
// Sunday of October, the same instant all over Europe.
bool eu_summer(sys_seconds t) {
  const year y = year_month_day{floor<days>(t)}.year();
  return t >= last_sunday(y, March) + hours{1} && t < last_sunday(y, October) + hours{1};
}

// US: from 02:00 local standard time on the second Sunday of March to 02:00
// local summer time on the first Sunday of November.
bool us_summer(sys_seconds t, minutes standard) {
  const year y = year_month_day{floor<days>(t + standard)}.year();
  const sys_seconds begins = sunday(y, March, 2) + hours{2} - standard;
  const sys_seconds ends = sunday(y, November, 1) + hours{2} - (standard + hours{1});
  return t >= begins && t < ends;
}

minutes offset_at(const Zone& zone, sys_seconds t) {
  switch (zone.summer) {
    case Summer::kEu:
      return zone.standard + (eu_summer(t) ? hours{1} : hours{0});
    case Summer::kUs:
      return zone.standard + (us_summer(t, zone.standard) ? hours{1} : hours{0});
    default:
      return zone.standard;
  }
}

}  // namespace

std::optional<Date> date_in_zone(std::int64_t unix_seconds, const std::string& zone) {
  for (const Zone& z : kZones) {
    if (z.name != zone) continue;
    const sys_seconds t{seconds{unix_seconds}};
    return Date{floor<days>(t + offset_at(z, t))};
  }
  return std::nullopt;
}

}  // namespace marrowfen::market
