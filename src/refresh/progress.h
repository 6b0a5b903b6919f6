// Where a refresh reports how far its walk has come, so that the windows can
// show it. The core knows no toolkit: start-up turns these reports into the
// progress window's bar and line.
#pragma once

#include <string_view>

namespace marrowfen {

class Progress {
 public:
  virtual ~Progress() = default;
  // The walk over `sheet` is at row `done` of `total` (counted from 1), the
  // row of `symbol` ("" for a closed position, which costs no request).
  virtual void at_row(std::string_view sheet, int done, int total, std::string_view symbol) = 0;
};

}  // namespace marrowfen
