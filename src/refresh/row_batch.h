// The rows of a walk whose records came in together, held back and written
// in one call (Sheet::set_rows) when the walk is about to wait for the next
// record, fails, or ends: where the replies are ahead of the walk, a list of a
// hundred rows goes in a few calls instead of a hundred. For rows whose cells
// nothing reads or runs between (a sheet whose events its macro stopped).
#pragma once

#include <vector>

#include "host/workbook.h"

namespace marrowfen {

class RowBatch {
 public:
  RowBatch(Sheet& sheet, int col) : sheet_(sheet), col_(col) {}

  // The row below the last one held.
  void add(int row, std::vector<CellValue> values);
  // Writes the rows held, and holds none. A refusal of the whole is written
  // again row by row, so that the rows above the refused one are written as
  // they would have been one at a time, and the refusal is that row's.
  void write();

 private:
  Sheet& sheet_;
  const int col_;
  int first_row_ = 0;
  std::vector<std::vector<CellValue>> rows_;
};

}  // namespace marrowfen
