// The asset-history recorder: one row per business date on "資産推移" with the
// rate and the row-2 totals of "保有株管理"; the last row is updated in place
// when it already carries the date.
#pragma once

#include "base/dates.h"
#include "base/services.h"

namespace marrowfen {

class sisan1 {
 public:
  explicit sisan1(const Services& s) : services_(s) {}
  void run(Date myDate);

 private:
  Services services_;
};

}  // namespace marrowfen
