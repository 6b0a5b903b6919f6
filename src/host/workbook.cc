#include "host/workbook.h"

#include "base/error.h"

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
    throw Error("セル番地「" + original + "」が正しくありません");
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

CellValue Sheet::get(std::string_view address) {
  const auto a = parse_address(address);
  return get(a.row, a.col);
}

void Sheet::set(std::string_view address, const CellValue& value) {
  const auto a = parse_address(address);
  set(a.row, a.col, value);
}

}  // namespace marrowfen
