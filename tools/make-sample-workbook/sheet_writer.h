// Filling a sheet of the sample: values through the host's own cell writes
// (so dates get date formats), formulas and formats directly.
#pragma once

#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <initializer_list>
#include <memory>
#include <string>

#include "base/cell.h"
#include "host/uno/document.h"

namespace marrowfen::sample {

class SheetWriter {
 public:
  SheetWriter(std::shared_ptr<office::Document> document,
              css::uno::Reference<css::sheet::XSpreadsheet> sheet);

  void put(int row, int col, const CellValue& value);
  void put(const char* address, const CellValue& value);
  // Consecutive cells of one row from `first_col` on; an empty value is skipped.
  void row(int row, int first_col, std::initializer_list<CellValue> values);
  // "=..." with English function names and ";" between arguments.
  void formula(int row, int col, const std::string& text);
  // A number format such as "0.00%" for the cells of one column, rows first..last.
  void format(int col, int first, int last, const char* pattern);
  void width(int col, int hundredths_of_mm);

  const css::uno::Reference<css::sheet::XSpreadsheet>& sheet() const { return sheet_; }

 private:
  std::shared_ptr<office::Document> document_;
  css::uno::Reference<css::sheet::XSpreadsheet> sheet_;
};

// "F5"-style address of a cell, for formulas.
std::string at(int row, int col);

}  // namespace marrowfen::sample
