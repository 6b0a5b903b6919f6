// Small steps the refreshes and recorders share: the rate into A2, quote
// fields into cells, the symbol a ticker cell names, the protection check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/cell.h"
#include "host/workbook.h"
#include "market/market_data.h"

namespace marrowfen {

// Writes the rate to "A2" when there is one; an absent rate leaves A2 alone.
void write_rate(Sheet& sheet, std::optional<double> price);

// The field as the record gives it (number or text), or the empty text "" when
// the record lacks it.
CellValue field_or_empty(const QuoteRecord& record, std::string_view field);

// The symbol a ticker cell holds: its text unchanged; a number (a ticker the
// sheet turned into one, such as 7203) as its decimal digits; nothing for a
// date or anything else that names no symbol.
std::optional<std::string> symbol_in(const CellValue& ticker);
// The same, where a cell that names no symbol is a failure naming the cell.
std::string symbol_of(const CellValue& ticker, Sheet& sheet, int row, int col);

// Fails, naming the sheet, when it is protected: a writer asks before it
// changes anything there, since LibreOffice's API would write anyway while
// Excel refuses.
void require_unprotected(Sheet& sheet);

// "保有株管理!G7", for descriptions.
std::string cell_name(Sheet& sheet, int row, int col);

}  // namespace marrowfen
