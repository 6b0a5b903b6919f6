#include "refresh/position_refresh.h"

#include <vector>

#include "history/snapshot_schedule.h"
#include "refresh/cells.h"
#include "refresh/list_rows.h"
#include "refresh/progress.h"

namespace marrowfen {

namespace {
constexpr int kFirstRow = 5;
constexpr int kTicker = 2;    // B
constexpr int kQuantity = 6;  // F
constexpr int kPrice = 7;     // G
constexpr int kYield = 21;    // U, holdings
constexpr int kSector = 35;   // AI, profit and loss
const CellValue kBlank("");

}  // namespace

void PositionRefresh::run(std::optional<double> price) {
  auto workbook = services_.host.active_workbook();
  auto sheet = workbook->active_sheet();
  workbook->run_macro(macros_.filter_off);
  if (sheet->get("B5").has_data()) {
    require_unprotected(*sheet);
    workbook->run_macro(macros_.calculation_off);
    write_rate(*sheet, price);
    workbook->run_macro(macros_.sort_before);
    walk(*sheet);
    workbook->run_macro(macros_.sort_after);
  }
  SnapshotSchedule(services_).run(sheet->name());
}

// The positions are read as the sort left them (tickers B, quantities F), and
// the records of the open ones asked for ahead; the rows are then written one
// by one in order, so that a failure at a row leaves the rows below untouched.
// Blanking a closed row's ticker does not end the walk: its end was fixed
// when the rows were read.
void PositionRefresh::walk(Sheet& sheet) {
  const CellBlock rows = read_list(sheet, kFirstRow, kTicker, kTicker, kQuantity);
  // Closed rows cost no request.
  auto quotes = services_.market.quotes(symbols_ahead(
      rows, kTicker, [&](int row) { return rows.at(row, kQuantity).is_number_zero(); }));
  const std::string name = services_.progress ? sheet.name() : std::string();
  for (int row = rows.first_row(); row <= rows.last_row(); ++row) {
    const bool closed = rows.at(row, kQuantity).is_number_zero();
    const std::string symbol =
        closed ? std::string() : symbol_of(rows.at(row, kTicker), sheet, row, kTicker);
    if (services_.progress) {
      services_.progress->at_row(name, row - kFirstRow + 1, rows.rows(), symbol);
    }
    if (closed) {
      blank_closed_row(sheet, row);
    } else {
      price_row(sheet, row, quotes->next());
    }
  }
}

HoldingsRefresh::HoldingsRefresh(const Services& s)
    : PositionRefresh(s, {"py保有株管理フィルタ解除", "py保有株管理自動計算解除",
                          "py保有株管理ソート2", "py保有株管理ソート"}) {}

void HoldingsRefresh::blank_closed_row(Sheet& sheet, int row) {
  for (int col : {kTicker, 4, 5, kPrice, kYield, 24}) sheet.set(row, col, kBlank);
}

void HoldingsRefresh::price_row(Sheet& sheet, int row, const QuoteRecord& record) {
  const CellValue price = field_or_empty(record, "regularMarketPrice");
  const CellValue yield = field_or_empty(record, "dividendYield");
  sheet.set(row, kPrice, price);
  sheet.set(row, kYield, yield);
}

ProfitLossRefresh::ProfitLossRefresh(const Services& s)
    : PositionRefresh(s, {"py損益管理フィルタ解除", "py損益管理自動計算解除", "py損益管理ソート2",
                          "py損益管理ソート"}) {}

void ProfitLossRefresh::blank_closed_row(Sheet& sheet, int row) {
  sheet.set(row, kPrice, kBlank);
  sheet.set(row, kSector, kBlank);
}

void ProfitLossRefresh::price_row(Sheet& sheet, int row, const QuoteRecord& record) {
  const CellValue price = field_or_empty(record, "regularMarketPrice");
  const CellValue sector = sector_of(record);
  sheet.set(row, kPrice, price);
  sheet.set(row, kSector, sector);
}

CellValue sector_of(const QuoteRecord& record) {
  const auto type = record.find("quoteType");
  if (type == record.end()) return kBlank;
  if (const auto* text = std::get_if<std::string>(&type->second); text && *text == "ETF") {
    return CellValue("ETF");
  }
  return field_or_empty(record, "sector");
}

}  // namespace marrowfen
