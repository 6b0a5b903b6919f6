// A sheet of a workbook open in LibreOffice Calc. The handle holds the sheet
// object itself, not "the active sheet", so it keeps pointing at its sheet
// whatever becomes active later.
#pragma once

#include <com/sun/star/sheet/XSheetAnnotations.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <memory>
#include <vector>

#include "host/uno/document.h"
#include "host/workbook.h"

namespace marrowfen {

class UnoSheet : public Sheet {
 public:
  UnoSheet(std::shared_ptr<office::Document> document,
           css::uno::Reference<css::sheet::XSpreadsheet> sheet);

  using Sheet::get;
  using Sheet::set;

  std::string name() override;
  CellValue get(int row, int col) override;
  // A few remote calls per block whatever its size (cell_block.h).
  CellBlock get_block(int row, int col, int rows, int cols) override;
  void set(int row, int col, const CellValue& value) override;
  void set_row(int row, int col, const std::vector<CellValue>& values) override;
  void set_rows(int row, int col, const std::vector<std::vector<CellValue>>& rows) override;
  int end_up(int row, int col) override;
  int row_count() override;
  void activate() override;
  bool is_active() override;
  std::optional<CellAddress> first_locked(const std::vector<CellRange>& ranges) override;

 private:
  css::uno::Reference<css::table::XCell> cell_at(int row, int col);
  bool has_note(int row, int col, int last);
  std::string quoted_name() const;
  std::string where(int row, int col) const;

  std::shared_ptr<office::Document> document_;
  css::uno::Reference<css::sheet::XSpreadsheet> sheet_;
  css::uno::Reference<css::sheet::XSheetAnnotations> notes_;  // once asked for
  // The cells with a note as last asked, and the macro runs of the document
  // then: no write of ours adds a note (a row with one is written cell by
  // cell, which keeps it), so only a macro can have changed them since.
  std::vector<css::table::CellRangeAddress> noted_;
  std::optional<unsigned long> noted_after_;
  // The sheet's name as last read: for descriptions, and what name() gives
  // until a macro has run since (a macro may rename the sheet).
  std::string known_name_;
  unsigned long name_read_after_ = 0;  // macro runs of the document when read
  int row_count_ = 0;
};

}  // namespace marrowfen
