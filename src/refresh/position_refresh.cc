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

// The positions as they stand: tickers (B) to quantities (F).
CellBlock read_positions(Sheet& sheet) {
  return read_list(sheet, kFirstRow, kTicker, kTicker, kQuantity);
}

bool is_closed(const CellBlock& rows, int row) { return rows.at(row, kQuantity).is_number_zero(); }

}  // namespace

void PositionRefresh::run(Sheet& sheet, std::optional<double> price) {
  Workbook& workbook = services_.workbook;
  run_sheet_macro(workbook, sheet, macros_.filter_off);
  if (sheet.get("B5").has_data()) {
    run_sheet_macro(workbook, sheet, macros_.calculation_off);
    restoring_on_failure(workbook, sheet, macros_.sort_after, [&] {
      // Asked before the rate is written, so that a refusal changes nothing;
      // the walk asks again after the sort only if the sort moved a closed
      // position onto cells not asked about.
      const auto planned = cells_written(read_positions(sheet), price);
      require_writable(sheet, planned);
      write_rate(sheet, price);
      run_sheet_macro(workbook, sheet, macros_.sort_before);
      walk(sheet, planned);
    });
    run_sheet_macro(workbook, sheet, macros_.sort_after);
  }
  SnapshotSchedule(services_).run(sheet.name());
}

std::vector<CellRange> PositionRefresh::cells_written(const CellBlock& rows,
                                                      std::optional<double> price) const {
  std::vector<CellAddress> cells;
  for (int row = rows.first_row(); row <= rows.last_row(); ++row) {
    for (int col : is_closed(rows, row) ? closed_columns() : open_columns()) {
      cells.push_back(CellAddress{row, col});
    }
  }
  std::vector<CellRange> ranges;
  if (price) ranges.push_back(CellRange{2, 1});
  for (const CellRange& r : as_ranges(std::move(cells))) ranges.push_back(r);
  return ranges;
}

// The positions are read as the sort left them (tickers B, quantities F), and
// the records of the open ones asked for ahead; the rows are then written one
// by one in order, so that a failure at a row leaves the rows below untouched.
// Blanking a closed row's ticker does not end the walk: its end was fixed
// when the rows were read.
void PositionRefresh::walk(Sheet& sheet, const std::vector<CellRange>& checked) {
  const CellBlock rows = read_positions(sheet);
  if (const auto now = cells_written(rows, std::nullopt); !covers(checked, now)) {
    require_writable(sheet, now);
  }
  // Closed rows cost no request.
  auto quotes = services_.market.quotes(
      symbols_ahead(rows, kTicker, [&](int row) { return is_closed(rows, row); }));
  const std::string name = services_.progress ? sheet.name() : std::string();
  for (int row = rows.first_row(); row <= rows.last_row(); ++row) {
    const bool closed = is_closed(rows, row);
    const std::string symbol =
        closed ? std::string() : symbol_of(rows.at(row, kTicker), sheet, row, kTicker);
    if (services_.progress) {
      services_.progress->at_row(name, row - kFirstRow + 1, rows.rows(), symbol);
    }
    if (closed) {
      for (int col : closed_columns()) sheet.set(row, col, kBlank);
    } else {
      price_row(sheet, row, quotes->next());
    }
  }
}

// Whether every range of `wanted` lies inside one of `checked`.
bool PositionRefresh::covers(const std::vector<CellRange>& checked,
                             const std::vector<CellRange>& wanted) {
  for (const CellRange& w : wanted) {
    bool inside = false;
    for (const CellRange& c : checked) {
      inside = inside || (c.col <= w.col && w.col + w.cols <= c.col + c.cols && c.row <= w.row &&
                          w.row + w.rows <= c.row + c.rows);
    }
    if (!inside) return false;
  }
  return true;
}

HoldingsRefresh::HoldingsRefresh(const Services& s)
    : PositionRefresh(s, {"py保有株管理フィルタ解除", "py保有株管理自動計算解除",
                          "py保有株管理ソート2", "py保有株管理ソート"}) {}

std::vector<int> HoldingsRefresh::open_columns() const { return {kPrice, kYield}; }

std::vector<int> HoldingsRefresh::closed_columns() const {
  return {kTicker, 4, 5, kPrice, kYield, 24};  // B, D, E, G, U, X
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

std::vector<int> ProfitLossRefresh::open_columns() const { return {kPrice, kSector}; }

std::vector<int> ProfitLossRefresh::closed_columns() const { return {kPrice, kSector}; }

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
