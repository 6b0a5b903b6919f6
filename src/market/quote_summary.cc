#include "market/quote_summary.h"

#include <array>
#include <optional>
#include <string_view>

#include "market/reply.h"

namespace marrowfen::market {
namespace {

using nlohmann::json;

struct Place {
  std::string_view module;
  std::string_view key;
};

struct FieldSource {
  std::string_view field;
  std::array<Place, 2> places;  // the first place that holds a value wins
};

// The whole mapping from the record's fields to the reply. With
// formatted=false the service gives plain numbers and texts here.
// - dividendYield: summaryDetail's fraction (0.0041 is 0.41 %). Funds have
//   none and carry their yield, also a fraction, as summaryDetail.yield.
// - quoteType and sector each have a second home in another module.
// The modules asked for (endpoints.cc) are exactly the ones named first here.
constexpr std::array<FieldSource, 7> kFields{{
    {"regularMarketPrice", {{{"price", "regularMarketPrice"}, {}}}},
    {"previousClose", {{{"summaryDetail", "previousClose"}, {}}}},
    {"fiftyTwoWeekHigh", {{{"summaryDetail", "fiftyTwoWeekHigh"}, {}}}},
    {"fiftyTwoWeekLow", {{{"summaryDetail", "fiftyTwoWeekLow"}, {}}}},
    {"dividendYield", {{{"summaryDetail", "dividendYield"}, {"summaryDetail", "yield"}}}},
    {"quoteType", {{{"quoteType", "quoteType"}, {"price", "quoteType"}}}},
    {"sector", {{{"summaryProfile", "sector"}, {"assetProfile", "sector"}}}},
}};

// A value as the record keeps it. Null, an empty object and anything that is
// neither number nor text count as not supplied. A {raw, fmt} pair (what the
// service sends when it ignores formatted=false) stands for its raw value.
std::optional<QuoteField> field_value(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return QuoteField(value->get<double>());
  if (value->is_string()) return QuoteField(value->get<std::string>());
  if (const json* raw = member(value, "raw"); raw != nullptr && !raw->is_object()) {
    return field_value(raw);
  }
  return std::nullopt;
}

const json& first_result(const json& doc, const Subject& subject) {
  const json* result = member(member(&doc, "quoteSummary"), "result");
  if (result == nullptr || !result->is_array() || result->empty() || !result->front().is_object()) {
    fail(subject, reason_unexpected_shape("quoteSummary.result がありません"));
  }
  return result->front();
}

}  // namespace

QuoteRecord quote_record_from(const json& doc, const Subject& subject) {
  const json& result = first_result(doc, subject);
  QuoteRecord record;
  for (const FieldSource& source : kFields) {
    for (const Place& place : source.places) {
      if (place.module.empty()) continue;
      if (auto value = field_value(member(member(&result, place.module), place.key))) {
        record.emplace(source.field, std::move(*value));
        break;
      }
    }
  }
  return record;
}

}  // namespace marrowfen::market
