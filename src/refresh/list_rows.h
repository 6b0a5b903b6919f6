// Reading a walk's rows before the walk: the list's cells in a few bulk reads,
// and the records of the rows that will be priced asked for ahead, so that the
// requests overlap while the walk writes row after row in order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/workbook.h"
#include "market/market_data.h"

namespace marrowfen {

// Columns first_col..last_col of the rows from `first_row` down to the row
// before the first one whose `key_col` cell is empty (key_col is one of the
// columns read). Reads a small block first and larger ones while the list
// goes on, so that a short list costs one read and a long one a few.
CellBlock read_list(Sheet& sheet, int first_row, int key_col, int first_col, int last_col);

// The symbol a ticker cell holds: its text unchanged; a number (a ticker the
// sheet turned into one, such as 7203) as its decimal digits; nothing for a
// date or anything else that names no symbol.
std::optional<std::string> symbol_in(const CellValue& ticker);

// The symbols a walk asks for ahead, in row order: the ticker (`ticker_col`)
// of every row of `rows` up to the first whose ticker names no symbol (the
// walk fails at that row, in its turn, and nothing below it is asked for),
// leaving out the rows for which `costs_no_request` holds (closed positions).
std::vector<std::string> symbols_ahead(const CellBlock& rows, int ticker_col,
                                       const std::function<bool(int row)>& costs_no_request = {});

// The records of a walk's priced rows, asked for ahead in row order and taken
// one by one as the walk reaches each row.
class RowQuotes {
 public:
  RowQuotes(MarketData& market, std::vector<std::string> symbols)
      : stream_(market.quotes(std::move(symbols))) {}
  QuoteRecord next() { return stream_->next(); }

 private:
  std::unique_ptr<QuoteStream> stream_;
};

// Fails, naming the sheet, when it is protected: a writer asks before it
// changes anything there, since LibreOffice's API would write anyway while
// Excel refuses.
void require_unprotected(Sheet& sheet);

}  // namespace marrowfen
