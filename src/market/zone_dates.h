// The calendar date of an instant in a named (IANA) time zone. Kept apart so
// that each platform can bring its own time-zone database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/dates.h"

namespace marrowfen::market {

// The date that a clock in `zone` (such as "Europe/London") shows at
// `unix_seconds`; nothing when the zone is unknown.
std::optional<Date> date_in_zone(std::int64_t unix_seconds, const std::string& zone);

}  // namespace marrowfen::market
