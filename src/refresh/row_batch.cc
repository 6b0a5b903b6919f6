#include "refresh/row_batch.h"

#include <utility>

#include "base/error.h"

namespace marrowfen {

void RowBatch::add(int row, std::vector<CellValue> values) {
  if (rows_.empty()) first_row_ = row;
  rows_.push_back(std::move(values));
}

void RowBatch::write() {
  if (rows_.empty()) return;
  const auto rows = std::move(rows_);
  rows_.clear();
  if (rows.size() == 1) return sheet_.set_row(first_row_, col_, rows.front());
  try {
    sheet_.set_rows(first_row_, col_, rows);
  } catch (const Error& e) {
    // A closed workbook takes no more calls.
    if (e.is_workbook_gone()) throw;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      sheet_.set_row(first_row_ + static_cast<int>(i), col_, rows[i]);
    }
  }
}

}  // namespace marrowfen
