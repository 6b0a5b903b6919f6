#include "market/chart.h"

#include <optional>
#include <string>

#include "market/reply.h"
#include "market/zone_dates.h"

namespace marrowfen::market {
namespace {

using nlohmann::json;

// Stamps outside 1900..2200 are not bars of this world; they also keep the
// date arithmetic far from overflow.
constexpr std::int64_t kEarliestStamp = -2'208'988'800;
constexpr std::int64_t kLatestStamp = 7'258'118'400;

// The first result, or nullptr when the reply holds no bars at all: the whole
// body {"chart":null}, or a null or empty result.
const json* first_result(const json& doc, const Subject& subject) {
  const json* chart = member(&doc, "chart");
  if (chart == nullptr) fail(subject, reason_unexpected_shape("chart がありません"));
  const json* result = member(chart, "result");
  if (result == nullptr || result->is_null() || (result->is_array() && result->empty())) {
    return nullptr;
  }
  if (!result->is_array() || !result->front().is_object()) {
    fail(subject, reason_unexpected_shape("chart.result"));
  }
  return &result->front();
}

std::int64_t stamp_at(const json& value, const Subject& subject) {
  if (value.is_number_unsigned()) {
    const auto stamp = value.get<std::uint64_t>();
    if (stamp <= static_cast<std::uint64_t>(kLatestStamp)) return static_cast<std::int64_t>(stamp);
  } else if (value.is_number_integer()) {
    const auto stamp = value.get<std::int64_t>();
    if (stamp >= kEarliestStamp && stamp <= kLatestStamp) return stamp;
  }
  fail(subject, reason_unexpected_shape("timestamp"));
}

std::optional<double> close_at(const json* closes, std::size_t i) {
  if (closes == nullptr || !closes->is_array() || i >= closes->size()) return std::nullopt;
  const json& value = (*closes)[i];
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

const json* closes_of(const json& result) {
  const json* quotes = member(member(&result, "indicators"), "quote");
  if (quotes == nullptr || !quotes->is_array() || quotes->empty()) return nullptr;
  return member(&quotes->front(), "close");
}

void add_bar(std::vector<Bar>& bars, Bar bar) {
  if (!bars.empty() && bars.back().date == bar.date) {
    // The later row of the same day is the more recent price; an empty one
    // does not wipe out what the earlier row had.
    if (bar.close) bars.back().close = bar.close;
    return;
  }
  bars.push_back(bar);
}

}  // namespace

std::vector<Bar> bars_from(const json& doc, const Subject& subject) {
  const json* result = first_result(doc, subject);
  const json* stamps = member(result, "timestamp");
  if (stamps == nullptr || stamps->is_null()) return {};
  if (!stamps->is_array()) fail(subject, reason_unexpected_shape("timestamp"));
  const std::string zone = text_member(member(result, "meta"), "exchangeTimezoneName");
  const json* closes = closes_of(*result);
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < stamps->size(); ++i) {
    if ((*stamps)[i].is_null()) continue;
    const auto date = date_in_zone(stamp_at((*stamps)[i], subject), zone);
    if (!date) fail(subject, reason_unknown_zone(zone));
    add_bar(bars, Bar{*date, close_at(closes, i)});
  }
  return bars;
}

}  // namespace marrowfen::market
