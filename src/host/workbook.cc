#include "host/workbook.h"

#include <algorithm>

#include "base/error.h"
#include "base/text.h"

namespace marrowfen {

CellAddress parse_address(std::string_view address) {
  const std::string original(address);
  int col = 0;
  size_t i = 0;
  for (; i < address.size() && address[i] >= 'A' && address[i] <= 'Z'; ++i) {
    col = col * 26 + (address[i] - 'A' + 1);
    if (col > 16384) break;
  }
  int row = 0;
  const size_t digits_start = i;
  for (; i < address.size() && address[i] >= '0' && address[i] <= '9'; ++i) {
    row = row * 10 + (address[i] - '0');
    if (row > 1048576) break;
  }
  if (col == 0 || digits_start == 0 || i == digits_start || i != address.size() || row < 1 ||
      row > 1048576 || col > 16384) {
    throw Error("セル番地「" + excerpt(original) + "」が正しくありません");
  }
  return CellAddress{row, col};
}

std::string column_letters(int col) {
  std::string letters;
  for (int c = col; c > 0; c = (c - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  }
  return letters;
}

std::string format_address(int row, int col) { return column_letters(col) + std::to_string(row); }

void Sheet::set_row(int row, int col, const std::vector<CellValue>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) set(row, col + static_cast<int>(i), values[i]);
}

void Sheet::set_rows(int row, int col, const std::vector<std::vector<CellValue>>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) set_row(row + static_cast<int>(i), col, rows[i]);
}

CellBlock::CellBlock(int first_row, int first_col, int rows, int cols)
    : first_row_(first_row),
      first_col_(first_col),
      rows_(std::max(rows, 0)),
      cols_(std::max(cols, 0)),
      values_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_)) {}

bool CellBlock::contains(int row, int col) const {
  return row >= first_row_ && row < first_row_ + rows_ && col >= first_col_ &&
         col < first_col_ + cols_;
}

std::size_t CellBlock::index(int row, int col) const {
  if (!contains(row, col)) {
    throw Error("内部エラー: セル " + format_address(row, col) + " は読み込んだ範囲の外です");
  }
  return static_cast<std::size_t>(row - first_row_) * static_cast<std::size_t>(cols_) +
         static_cast<std::size_t>(col - first_col_);
}

const CellValue& CellBlock::at(int row, int col) const { return values_[index(row, col)]; }
CellValue& CellBlock::at(int row, int col) { return values_[index(row, col)]; }

CellBlock Sheet::get_block(int row, int col, int rows, int cols) {
  CellBlock block(row, col, rows, cols);
  for (int r = row; r < row + rows; ++r) {
    for (int c = col; c < col + cols; ++c) block.at(r, c) = get(r, c);
  }
  return block;
}

CellValue Sheet::get(std::string_view address) {
  const auto a = parse_address(address);
  return get(a.row, a.col);
}

void Sheet::set(std::string_view address, const CellValue& value) {
  const auto a = parse_address(address);
  set(a.row, a.col, value);
}

}  // namespace marrowfen
