// The holdings and the profit-and-loss sheets share one frame: four macros, the
// guard cell B5, a walk over the positions from row 5 in which a quantity of 0
// marks a closed position, and at the end the hand-off of the sheet's name to
// the snapshot scheduler. They differ in the fields they fetch and the cells
// they write or blank.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/services.h"
#include "host/workbook.h"
#include "market/market_data.h"

namespace marrowfen {

struct PositionMacros {
  const char* filter_off;
  const char* calculation_off;
  const char* sort_before;  // "ソート2", before the walk
  const char* sort_after;   // "ソート", after the walk
};

class PositionRefresh {
 public:
  PositionRefresh(const Services& services, PositionMacros macros)
      : services_(services), macros_(macros) {}
  virtual ~PositionRefresh() = default;

  // Works on `sheet` of the run's workbook, whatever the user clicks
  // meanwhile. A failure after the macro that switches automatic calculation
  // off runs the last sort before it goes on, which switches it on again; a
  // failed refresh hands nothing to the snapshot scheduler.
  void run(Sheet& sheet, std::optional<double> price);

 protected:
  // The columns a row's walk writes, for the protection check: an open row's
  // (price_row), and a closed row's, which the walk blanks.
  virtual std::vector<int> open_columns() const = 0;
  virtual std::vector<int> closed_columns() const = 0;
  // Writes an open row from its record, read whole before the first write.
  virtual void price_row(Sheet& sheet, int row, const QuoteRecord& record) = 0;

 private:
  // A2 when there is a rate, and the cells the walk would write into `rows`.
  std::vector<CellRange> cells_written(const CellBlock& rows, std::optional<double> price) const;
  void walk(Sheet& sheet, const std::vector<CellRange>& checked);
  static bool covers(const std::vector<CellRange>& checked, const std::vector<CellRange>& wanted);

  Services services_;
  PositionMacros macros_;
};

// The holdings sheet "保有株管理": price (G) and dividend yield (U); a closed
// position loses its ticker and the cells D, E, G, U and X.
class HoldingsRefresh : public PositionRefresh {
 public:
  explicit HoldingsRefresh(const Services& s);

 protected:
  std::vector<int> open_columns() const override;
  std::vector<int> closed_columns() const override;
  void price_row(Sheet& sheet, int row, const QuoteRecord& record) override;
};

// The profit-and-loss sheet "損益管理": price (G) and sector (AI); a closed
// position keeps its ticker and loses G and AI.
class ProfitLossRefresh : public PositionRefresh {
 public:
  explicit ProfitLossRefresh(const Services& s);

 protected:
  std::vector<int> open_columns() const override;
  std::vector<int> closed_columns() const override;
  void price_row(Sheet& sheet, int row, const QuoteRecord& record) override;
};

// The sector column's value: "ETF" for a record whose quoteType is exactly
// "ETF", otherwise its sector; "" when quoteType is missing, or when it is not
// "ETF" and the sector is missing.
CellValue sector_of(const QuoteRecord& record);

}  // namespace marrowfen
