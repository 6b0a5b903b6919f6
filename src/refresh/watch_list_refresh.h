// The buy and sell watch lists: the rate into A2, and for each ticker from row
// 5 down its price (the old one moves one column right) and its 52-week range,
// between the sheet's "events stop" and "events restart" macros.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/services.h"
#include "host/workbook.h"

namespace marrowfen {

// The two macros a watch list's refresh runs around its work; the two lists
// differ in nothing else.
struct WatchListMacros {
  const char* stop;
  const char* restart;
};

// The buy watch list "買いウォッチ" and the sell watch list "売りウォッチ".
inline constexpr WatchListMacros kBuyWatchList{"py買いイベント停止", "py買いイベント再開"};
inline constexpr WatchListMacros kSellWatchList{"py売りイベント停止", "py売りイベント再開"};

class WatchListRefresh {
 public:
  WatchListRefresh(const Services& services, WatchListMacros macros)
      : services_(services), macros_(macros) {}

  // Works on `sheet` of the run's workbook, whatever the user clicks
  // meanwhile. A failure after the opening macro runs the closing macro
  // before it goes on, so that the workbook's events are switched on again.
  void run(Sheet& sheet, std::optional<double> price);

  // The symbols the walk will ask for as the list stands now, before its
  // opening macro: for asking early (QuotesAskedEarly).
  static std::vector<std::string> listed_symbols(Sheet& sheet);

 private:
  void walk(Sheet& sheet, std::optional<double> price);

  Services services_;
  WatchListMacros macros_;
};

}  // namespace marrowfen
