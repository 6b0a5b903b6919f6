// The position-history recorder: appends one dated row per open position of
// "損益管理" to "個別株推移", after the workbook's "py個別株" has been given
// the business date.
#pragma once

#include "base/dates.h"
#include "base/services.h"

namespace marrowfen {

class PositionHistory {
 public:
  explicit PositionHistory(const Services& s) : services_(s) {}
  void run(Date business_day);

 private:
  Services services_;
};

}  // namespace marrowfen
