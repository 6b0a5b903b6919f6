// Reading a walk's rows before the walk: the list's cells in a few bulk reads,
// and the symbols of the rows that will be priced, whose records are then
// asked for ahead (MarketData::quotes) while the walk writes row after row in
// order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/workbook.h"

namespace marrowfen {

// Columns first_col..last_col of the rows from `first_row` down to the row
// before the first one whose `key_col` cell is empty (key_col is one of the
// columns read). Reads a small block first and larger ones while the list
// goes on, so that a short list costs one read and a long one a few.
CellBlock read_list(Sheet& sheet, int first_row, int key_col, int first_col, int last_col);

// The symbols a walk asks for ahead, in row order: the ticker (`ticker_col`)
// of every row of `rows` up to the first whose ticker names no symbol (the
// walk fails at that row, in its turn, and nothing below it is asked for),
// leaving out the rows for which `costs_no_request` holds (closed positions).
std::vector<std::string> symbols_ahead(const CellBlock& rows, int ticker_col,
                                       const std::function<bool(int row)>& costs_no_request = {});

}  // namespace marrowfen
