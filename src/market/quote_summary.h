// The quote record from a quoteSummary reply.
#pragma once

#include <nlohmann/json.hpp>

#include "market/market_data.h"
#include "market/messages.h"

namespace marrowfen::market {

// `doc` is a reply already past json_reply (no error object, status 2xx).
QuoteRecord quote_record_from(const nlohmann::json& doc, const Subject& subject);

}  // namespace marrowfen::market
