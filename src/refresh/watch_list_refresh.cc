#include "refresh/watch_list_refresh.h"

#include "host/workbook.h"
#include "market/market_data.h"
#include "refresh/cells.h"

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

  workbook->run_macro(macros_.stop);
  write_rate(*sheet, price);
  for (int row = kFirstRow;; ++row) {
    const CellValue ticker = sheet->get(row, kTicker);
    if (ticker.is_empty()) break;
    const QuoteRecord record = services_.market.quote(symbol_of(ticker, *sheet, row, kTicker));
    // All three fields are read before the row is touched, so a failing
    // request leaves its row as it was.
    const CellValue now = field_or_empty(record, "regularMarketPrice");
    const CellValue high = field_or_empty(record, "fiftyTwoWeekHigh");
    const CellValue low = field_or_empty(record, "fiftyTwoWeekLow");
    sheet->set(row, kPrevious, sheet->get(row, kPrice));
    sheet->set(row, kPrice, now);
    sheet->set(row, kLow, low);
    sheet->set(row, kHigh, high);
  }
  workbook->run_macro(macros_.restart);
}

}  // namespace marrowfen
