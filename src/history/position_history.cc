#include "history/position_history.h"

#include "base/error.h"
#include "history/history_rows.h"
#include "host/workbook.h"
#include "refresh/cells.h"

namespace marrowfen {

namespace {

constexpr int kFirstPosition = 5;
constexpr int kPositionSearchFrom = 125;
constexpr int kHistorySearchFrom = 100000;
constexpr int kTicker = 2;    // B of the profit-and-loss sheet
constexpr int kQuantity = 6;  // F

// History column, profit-and-loss column, for the numbers after the quantity.
struct Copy {
  int target;
  int source;
};
constexpr Copy kCopies[] = {{4, 7}, {5, 10}, {6, 11}};
constexpr Copy kLateCopies[] = {{8, 24}, {9, 25}};

double number_at(Sheet& sheet, int row, int col) {
  return to_number(sheet.get(row, col), cell_name(sheet, row, col));
}

void write_row(Sheet& pl, Sheet& history, int prow, int hrow, const CellValue& ticker,
               const CellValue& quantity, Date business_day) {
  RowWriter w(history, hrow);
  try {
    w.set(1, CellValue(at_midnight(business_day)));
    w.set(2, ticker);
    w.set(3, CellValue(to_number(quantity, cell_name(pl, prow, kQuantity))));
    for (const Copy& c : kCopies) w.set(c.target, CellValue(number_at(pl, prow, c.source)));
    w.set(7, CellValue(number_at(pl, 2, 1)));  // the rate, A2
    for (const Copy& c : kLateCopies) w.set(c.target, CellValue(number_at(pl, prow, c.source)));
    w.set(10, CellValue(year_text(business_day)));
    const double year = number_at(history, hrow, 10);
    w.set(11, CellValue(year * 12 + static_cast<unsigned>(business_day.month())));

    const CellValue name = w.get(2);
    if (!name.is_text()) {
      throw Error("セル " + cell_name(history, hrow, 2) + " のティッカー " + name.to_display() +
                  " が文字列ではないため、銘柄月を作れません");
    }
    w.set(12, CellValue(name.text() + whole_digits(number_at(history, hrow, 11))));
    w.set(13, CellValue(name.text() + whole_digits(number_at(history, hrow, 10))));
  } catch (...) {
    w.blank();
    throw;
  }
}

}  // namespace

void PositionHistory::run(Date business_day) {
  auto workbook = services_.host.active_workbook();
  auto pl = workbook->sheet("損益管理");
  auto history = workbook->sheet("個別株推移");
  workbook->run_macro("py個別株", at_midnight(business_day));

  const int position_end = pl->end_up(kPositionSearchFrom, kTicker);
  const int history_end = last_filled_row(*history, kHistorySearchFrom, 1);
  if (position_end < kFirstPosition) return;

  for (int n = 1;; ++n) {
    const int prow = kFirstPosition - 1 + n;
    // The list ends at the first empty ticker cell, as every walk over it does,
    // or at the first closed position.
    const CellValue ticker = pl->get(prow, kTicker);
    if (ticker.is_empty()) return;
    const CellValue quantity = pl->get(prow, kQuantity);
    if (quantity.is_number_zero()) return;
    write_row(*pl, *history, prow, history_end + n, ticker, quantity, business_day);
  }
}

}  // namespace marrowfen
