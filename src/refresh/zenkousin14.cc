#include "refresh/zenkousin14.h"

#include "host/workbook.h"
#include "refresh/position_sheet.h"
#include "refresh/watch_list.h"

namespace marrowfen {

void zenkousin14::run(std::optional<double> price) {
  auto workbook = services_.host.active_workbook();
  // Each sheet is looked up just before it is activated: a missing sheet stops
  // the run there, after the sheets before it have been refreshed.
  workbook->sheet("売りウォッチ")->activate();
  sheet_uri9(services_).run(price);
  workbook->sheet("買いウォッチ")->activate();
  sheet_kai10(services_).run(price);
  workbook->sheet("損益管理")->activate();
  sheet_soneki15(services_).run(price);
  workbook->sheet("保有株管理")->activate();
  sheet_hoyuukabu15(services_).run(price);
}

}  // namespace marrowfen
