#include "refresh/list_rows.h"

#include <algorithm>

#include "refresh/cells.h"

namespace marrowfen {
namespace {

// A list of a few dozen rows is read at once; each further read doubles, up
// to blocks whose data array is still quick to pass over the wire.
constexpr int kFirstChunk = 64;
constexpr int kLargestChunk = 4096;

}  // namespace

CellBlock read_list(Sheet& sheet, int first_row, int key_col, int first_col, int last_col) {
  const int cols = last_col - first_col + 1;
  const int sheet_rows = sheet.row_count();
  std::vector<CellBlock> chunks;
  int rows_in_list = 0;
  bool ended = false;
  for (int row = first_row, chunk = kFirstChunk; !ended && row <= sheet_rows;
       row += chunk, chunk = std::min(chunk * 2, kLargestChunk)) {
    const int rows = std::min(chunk, sheet_rows - row + 1);
    chunks.push_back(sheet.get_block(row, first_col, rows, cols));
    for (int r = row; r < row + rows; ++r) {
      if (chunks.back().at(r, key_col).is_empty()) {
        ended = true;
        break;
      }
      ++rows_in_list;
    }
  }
  CellBlock list(first_row, first_col, rows_in_list, cols);
  for (const CellBlock& chunk : chunks) {
    for (int r = chunk.first_row(); r <= chunk.last_row() && r < first_row + rows_in_list; ++r) {
      for (int c = first_col; c <= last_col; ++c) list.at(r, c) = chunk.at(r, c);
    }
  }
  return list;
}

std::vector<std::string> symbols_ahead(const CellBlock& rows, int ticker_col,
                                       const std::function<bool(int row)>& costs_no_request) {
  std::vector<std::string> symbols;
  for (int row = rows.first_row(); row <= rows.last_row(); ++row) {
    if (costs_no_request && costs_no_request(row)) continue;
    auto symbol = symbol_in(rows.at(row, ticker_col));
    if (!symbol) break;
    symbols.push_back(*std::move(symbol));
  }
  return symbols;
}

}  // namespace marrowfen
