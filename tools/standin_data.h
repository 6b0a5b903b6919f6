// The stand-in's data file: what it knows about each symbol.
//
// {
//   "symbols": {
//     "AAPL": {
//       "modules": {"price": {...}, "summaryDetail": {...}},  // quoteSummary modules
//       "fail": "hang",                                        // every quote request of it fails
//                                                              // so (the modes of --fail)
//       "delay_ms": 1500,                                      // its quote replies come this
//                                                              // much later than the others
//       "release_after": 30,                                   // or once 30 other quote
//                                                              // replies went, if sooner
//       "modules_from": "quoteSummary-all-AAPL.body.json",    // or those of a recorded reply
//       "chart_from": "chart-AAPL.body.json",                  // a chart body served as is
//       "chart_body": {"chart": null},                         // the same, inline
//       "bars": {                                             // or bars to build a chart from
//         "zone": "America/New_York", "time": "09:30", "currency": "USD",
//         "rows": [["2020-10-30", 108.86], ["2020-11-02", null]],
//         "recent": [155.1, 155.3]  // instead of rows: the last weekdays up to today
//       }
//     }
//   }
// }
// File names are relative to the data file. "time" is the local time of day
// of each stamp in "zone" (default 00:00).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct BarRow {
  std::int64_t stamp;
  std::optional<double> close;
};

struct BarSeries {
  std::string zone;
  std::string currency;
  std::vector<BarRow> rows;
};

struct SymbolData {
  std::optional<nlohmann::json> modules;     // module name -> module
  std::optional<std::string> fail;           // a --fail mode for its quote requests
  int delay_ms = 0;                          // added to its quote replies' delay
  int release_after = 0;                     // its quote replies go once so many others went
  std::optional<nlohmann::json> chart_body;  // served unchanged
  std::optional<BarSeries> bars;
};

using Data = std::map<std::string, SymbolData, std::less<>>;

// Throws std::runtime_error naming the file and the problem.
Data load_data(const std::string& path);

}  // namespace standin
