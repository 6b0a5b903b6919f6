#include "refresh/full_refresh.h"

#include "host/workbook.h"
#include "refresh/position_refresh.h"
#include "refresh/watch_list_refresh.h"

namespace marrowfen {

void FullRefresh::run(std::optional<double> price) {
  auto workbook = services_.host.active_workbook();
  // Each sheet is looked up just before it is activated: a missing sheet stops
  // the run there, after the sheets before it have been refreshed.
  workbook->sheet("売りウォッチ")->activate();
  WatchListRefresh(services_, kSellWatchList).run(price);
  workbook->sheet("買いウォッチ")->activate();
  WatchListRefresh(services_, kBuyWatchList).run(price);
  workbook->sheet("損益管理")->activate();
  ProfitLossRefresh(services_).run(price);
  workbook->sheet("保有株管理")->activate();
  HoldingsRefresh(services_).run(price);
}

}  // namespace marrowfen
