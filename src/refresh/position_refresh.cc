#include "refresh/position_refresh.h"

#include "history/snapshot_schedule.h"
#include "refresh/cells.h"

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
    workbook->run_macro(macros_.calculation_off);
    write_rate(*sheet, price);
    workbook->run_macro(macros_.sort_before);
    walk(*sheet);
    workbook->run_macro(macros_.sort_after);
  }
  SnapshotSchedule(services_).run(sheet->name());
}

void PositionRefresh::walk(Sheet& sheet) {
  for (int row = kFirstRow;; ++row) {
    const CellValue ticker = sheet.get(row, kTicker);
    if (ticker.is_empty()) return;
    if (sheet.get(row, kQuantity).is_number_zero()) {
      blank_closed_row(sheet, row);
    } else {
      price_row(sheet, row, symbol_of(ticker, sheet, row, kTicker));
    }
  }
}

HoldingsRefresh::HoldingsRefresh(const Services& s)
    : PositionRefresh(s, {"py保有株管理フィルタ解除", "py保有株管理自動計算解除",
                          "py保有株管理ソート2", "py保有株管理ソート"}) {}

void HoldingsRefresh::blank_closed_row(Sheet& sheet, int row) {
  for (int col : {kTicker, 4, 5, kPrice, kYield, 24}) sheet.set(row, col, kBlank);
}

void HoldingsRefresh::price_row(Sheet& sheet, int row, const std::string& symbol) {
  const QuoteRecord record = market().quote(symbol);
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

void ProfitLossRefresh::price_row(Sheet& sheet, int row, const std::string& symbol) {
  const QuoteRecord record = market().quote(symbol);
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
