#include "refresh/watch_list_refresh.h"

#include <string>
#include <vector>

#include "host/workbook.h"
#include "market/market_data.h"
#include "refresh/cells.h"
#include "refresh/list_rows.h"
#include "refresh/progress.h"

namespace marrowfen {

namespace {
constexpr int kFirstRow = 5;
constexpr int kTicker = 1;    // A
constexpr int kPrice = 3;     // C
constexpr int kPrevious = 4;  // D
constexpr int kLow = 5;       // E
constexpr int kHigh = 6;      // F

}  // namespace

void WatchListRefresh::run(std::optional<double> price) {
  auto workbook = services_.host.active_workbook();
  auto sheet = workbook->active_sheet();
  if (sheet->get("A5").is_empty()) return;

  require_unprotected(*sheet);
  workbook->run_macro(macros_.stop);
  write_rate(*sheet, price);
  // The list as the opening macro left it: tickers (A) and the prices that
  // move one column right (C).
  const CellBlock rows = read_list(*sheet, kFirstRow, kTicker, kTicker, kPrice);
  auto quotes = services_.market.quotes(symbols_ahead(rows, kTicker));
  const std::string name = services_.progress ? sheet->name() : std::string();
  for (int row = rows.first_row(); row <= rows.last_row(); ++row) {
    const std::string symbol = symbol_of(rows.at(row, kTicker), *sheet, row, kTicker);
    if (services_.progress) {
      services_.progress->at_row(name, row - kFirstRow + 1, rows.rows(), symbol);
    }
    const QuoteRecord record = quotes->next();
    // All three fields are read before the row is touched, so a failing
    // request leaves its row as it was.
    const CellValue now = field_or_empty(record, "regularMarketPrice");
    const CellValue high = field_or_empty(record, "fiftyTwoWeekHigh");
    const CellValue low = field_or_empty(record, "fiftyTwoWeekLow");
    sheet->set(row, kPrevious, rows.at(row, kPrice));
    sheet->set(row, kPrice, now);
    sheet->set(row, kLow, low);
    sheet->set(row, kHigh, high);
  }
  workbook->run_macro(macros_.restart);
}

}  // namespace marrowfen
