#include "standin_data.h"

#include <date/tz.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace standin {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

std::chrono::minutes time_of_day(const std::string& hh_mm) {
  int h = 0, m = 0;
  if (std::sscanf(hh_mm.c_str(), "%d:%d", &h, &m) != 2)
    throw std::runtime_error("bad time " + hh_mm);
  return std::chrono::hours{h} + std::chrono::minutes{m};
}

date::local_days parse_day(const std::string& ymd) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (std::sscanf(ymd.c_str(), "%d-%u-%u", &y, &m, &d) != 3)
    throw std::runtime_error("bad date " + ymd);
  return date::local_days{date::year{y} / date::month{m} / date::day{d}};
}

std::int64_t stamp_of(const date::time_zone* zone, date::local_days day, std::chrono::minutes at) {
  const auto local = date::local_seconds{day} + at;
  const auto sys = zone->to_sys(local, date::choose::earliest);
  return sys.time_since_epoch().count();
}

std::optional<double> close_of(const json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<double>();
}

// The `count` weekdays up to and including today in `zone`, oldest first.
std::vector<date::local_days> recent_weekdays(const date::time_zone* zone, std::size_t count) {
  const auto now = zone->to_local(std::chrono::system_clock::now());
  auto day = std::chrono::floor<date::days>(now);
  std::vector<date::local_days> days;
  while (days.size() < count) {
    const date::weekday wd{day};
    if (wd != date::Saturday && wd != date::Sunday) days.insert(days.begin(), day);
    day -= date::days{1};
  }
  return days;
}

BarSeries load_bars(const json& spec) {
  BarSeries series;
  series.zone = spec.value("zone", "UTC");
  series.currency = spec.value("currency", "USD");
  const date::time_zone* zone = date::locate_zone(series.zone);
  const auto at = time_of_day(spec.value("time", "00:00"));
  if (spec.contains("recent")) {
    const json& closes = spec.at("recent");
    const auto days = recent_weekdays(zone, closes.size());
    for (std::size_t i = 0; i < days.size(); ++i) {
      series.rows.push_back({stamp_of(zone, days[i], at), close_of(closes[i])});
    }
  }
  for (const json& row : spec.value("rows", json::array())) {
    series.rows.push_back(
        {stamp_of(zone, parse_day(row.at(0).get<std::string>()), at), close_of(row.at(1))});
  }
  return series;
}

SymbolData load_symbol(const json& spec, const fs::path& dir) {
  SymbolData data;
  if (spec.contains("modules")) data.modules = spec.at("modules");
  if (spec.contains("fail")) data.fail = spec.at("fail").get<std::string>();
  data.delay_ms = spec.value("delay_ms", 0);
  data.release_after = spec.value("release_after", 0);
  if (spec.contains("modules_from")) {
    data.modules = read_json(dir / spec.at("modules_from").get<std::string>())
                       .at("quoteSummary")
                       .at("result")
                       .at(0);
  }
  if (spec.contains("chart_body")) data.chart_body = spec.at("chart_body");
  if (spec.contains("chart_from")) {
    data.chart_body = read_json(dir / spec.at("chart_from").get<std::string>());
  }
  if (spec.contains("bars")) data.bars = load_bars(spec.at("bars"));
  return data;
}

}  // namespace

Data load_data(const std::string& path) {
  try {
    const json doc = read_json(path);
    const fs::path dir = fs::path(path).parent_path();
    Data data;
    for (const auto& [symbol, spec] : doc.at("symbols").items()) {
      data.emplace(symbol, load_symbol(spec, dir));
    }
    return data;
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

}  // namespace standin
