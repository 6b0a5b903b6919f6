// The buy and sell watch lists: the rate into A2, and for each ticker from row
// 5 down its price (the old one moves one column right) and its 52-week range,
// between the sheet's "events stop" and "events restart" macros.
#pragma once

#include <optional>
#include <string>

#include "base/services.h"

namespace marrowfen {

class WatchListRefresh {
 public:
  WatchListRefresh(const Services& services, std::string stop_macro, std::string restart_macro)
      : services_(services),
        stop_macro_(std::move(stop_macro)),
        restart_macro_(std::move(restart_macro)) {}

  // Works on the active sheet of the active workbook.
  void run(std::optional<double> price);

 private:
  Services services_;
  std::string stop_macro_;
  std::string restart_macro_;
};

// The buy watch list "買いウォッチ".
class sheet_kai10 : public WatchListRefresh {
 public:
  explicit sheet_kai10(const Services& s)
      : WatchListRefresh(s, "py買いイベント停止", "py買いイベント再開") {}
};

// The sell watch list "売りウォッチ".
class sheet_uri9 : public WatchListRefresh {
 public:
  explicit sheet_uri9(const Services& s)
      : WatchListRefresh(s, "py売りイベント停止", "py売りイベント再開") {}
};

}  // namespace marrowfen
