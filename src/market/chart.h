// Daily bars from a chart reply.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "market/market_data.h"
#include "market/messages.h"

namespace marrowfen::market {

// `doc` is a reply already past json_reply. Each bar is dated in the
// exchange's own zone (meta.exchangeTimezoneName); rows that fall on the same
// date (the service's extra "live" row) become one bar.
std::vector<Bar> bars_from(const nlohmann::json& doc, const Subject& subject);

}  // namespace marrowfen::market
