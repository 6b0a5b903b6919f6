// The asset-history recorder: one row per business date on "資産推移" with the
// rate and the row-2 totals of "保有株管理"; the last row is updated in place
// when it already carries the date.
#pragma once

#include "base/dates.h"
#include "base/services.h"

namespace marrowfen {

class AssetHistory {
 public:
  explicit AssetHistory(const Services& s) : services_(s) {}
  void run(Date business_day);

 private:
  Services services_;
};

}  // namespace marrowfen
