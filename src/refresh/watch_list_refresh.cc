#include "refresh/watch_list_refresh.h"

#include <string>
#include <vector>

#include "host/workbook.h"
#include "market/market_data.h"
#include "refresh/cells.h"
#include "refresh/list_rows.h"
#include "refresh/progress.h"
#include "refresh/row_batch.h"

namespace marrowfen {

namespace {
constexpr int kFirstRow = 5;
constexpr int kTicker = 1;    // A
constexpr int kPrice = 3;     // C
constexpr int kPrevious = 4;  // D
constexpr int kLow = 5;       // E
constexpr int kHigh = 6;      // F

// A2 when there is a rate, and C to F of every listed row.
std::vector<CellRange> cells_written(const CellBlock& rows, std::optional<double> price) {
  std::vector<CellRange> ranges;
  if (price) ranges.push_back(CellRange{2, 1});
  if (rows.rows() > 0) ranges.push_back(CellRange{rows.first_row(), kPrice, rows.rows(), 4});
  return ranges;
}

}  // namespace

void WatchListRefresh::run(Sheet& sheet, std::optional<double> price) {
  if (sheet.get("A5").is_empty()) return;

  Workbook& workbook = services_.workbook;
  run_sheet_macro(workbook, sheet, macros_.stop);
  restoring_on_failure(workbook, sheet, macros_.restart, [&] { walk(sheet, price); });
  run_sheet_macro(workbook, sheet, macros_.restart);
}

std::vector<std::string> WatchListRefresh::listed_symbols(Sheet& sheet) {
  return symbols_ahead(read_list(sheet, kFirstRow, kTicker, kTicker, kTicker), kTicker);
}

void WatchListRefresh::walk(Sheet& sheet, std::optional<double> price) {
  // The list as the opening macro left it: tickers (A) and the prices that
  // move one column right (C).
  const CellBlock rows = read_list(sheet, kFirstRow, kTicker, kTicker, kPrice);
  require_writable(sheet, cells_written(rows, price));
  write_rate(sheet, price);
  auto quotes = services_.market.quotes(symbols_ahead(rows, kTicker));
  const std::string name = services_.progress ? sheet.name() : std::string();
  // With the sheet's events stopped nothing runs between the rows' cells, so
  // C to F (the price, the price before it, the low and the high) of the rows
  // whose records are here go in one write.
  static_assert(kPrevious == kPrice + 1 && kLow == kPrice + 2 && kHigh == kPrice + 3);
  RowBatch ready(sheet, kPrice);
  for (int row = rows.first_row(); row <= rows.last_row(); ++row) {
    try {
      const std::string symbol = symbol_of(rows.at(row, kTicker), sheet, row, kTicker);
      if (services_.progress) {
        services_.progress->at_row(name, row - kFirstRow + 1, rows.rows(), symbol);
      }
      if (!quotes->ready()) ready.write();
      // The record is taken whole before its row is held, so a failing
      // request leaves its row as it was, and the rows above it are written.
      const QuoteRecord record = quotes->next();
      ready.add(row, {field_or_empty(record, "regularMarketPrice"), rows.at(row, kPrice),
                      field_or_empty(record, "fiftyTwoWeekLow"),
                      field_or_empty(record, "fiftyTwoWeekHigh")});
    } catch (const std::exception&) {
      ready.write();
      throw;
    }
  }
  ready.write();
}

}  // namespace marrowfen
