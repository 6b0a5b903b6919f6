#include "host/uno/uno_sheet.h"

#include <algorithm>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetAnnotationsSupplier.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/util/CellProtection.hpp>
#include <com/sun/star/util/XProtectable.hpp>

#include "base/text.h"
#include "host/uno/cell_block.h"
#include "host/uno/cell_io.h"
#include "host/uno/uno_guard.h"

namespace marrowfen {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;
using office::present;

namespace {

// A sheet always has a name; a sheet of a closed document answers with the
// empty text.
std::string name_of(const Reference<css::sheet::XSpreadsheet>& sheet) {
  const auto name = Reference<css::container::XNamed>(sheet, UNO_QUERY_THROW)->getName();
  if (name.isEmpty()) throw css::uno::RuntimeException("the sheet has no name");
  return office::to_utf8(name);
}

using Addresses = std::vector<css::table::CellRangeAddress>;

// The first cell of `ranges`, in their order and row by row within each, that
// lies in one of `locked` (0-based sheet addresses).
std::optional<CellAddress> first_in(const std::vector<CellRange>& ranges, const Addresses& locked) {
  for (const auto& r : ranges) {
    std::optional<CellAddress> first;
    for (const auto& a : locked) {
      const int top = std::max(r.row, static_cast<int>(a.StartRow) + 1);
      const int bottom = std::min(r.row + r.rows - 1, static_cast<int>(a.EndRow) + 1);
      const int left = std::max(r.col, static_cast<int>(a.StartColumn) + 1);
      const int right = std::min(r.col + r.cols - 1, static_cast<int>(a.EndColumn) + 1);
      if (top > bottom || left > right) continue;
      if (!first || top < first->row || (top == first->row && left < first->col)) {
        first = CellAddress{top, left};
      }
    }
    if (first) return first;
  }
  return std::nullopt;
}

// The smallest rectangle around the ranges that hold a cell, if any does.
std::optional<CellRange> around(const std::vector<CellRange>& ranges) {
  std::optional<CellRange> box;
  for (const auto& r : ranges) {
    if (r.rows <= 0 || r.cols <= 0) continue;
    if (!box) {
      box = r;
      continue;
    }
    const int bottom = std::max(box->row + box->rows, r.row + r.rows);
    const int right = std::max(box->col + box->cols, r.col + r.cols);
    box->row = std::min(box->row, r.row);
    box->col = std::min(box->col, r.col);
    box->rows = bottom - box->row;
    box->cols = right - box->col;
  }
  return box;
}

// The locked cells of `range` as rectangles: its cells grouped by formatting
// (a sheet has few distinct formats, however many cells share them), a few
// calls per group.
Addresses locked_in(const Reference<css::table::XCellRange>& range) {
  const auto groups =
      present(Reference<css::sheet::XUniqueCellFormatRangesSupplier>(range, UNO_QUERY_THROW)
                  ->getUniqueCellFormatRanges());
  Addresses locked;
  const sal_Int32 count = groups->getCount();
  for (sal_Int32 i = 0; i < count; ++i) {
    const Reference<css::sheet::XSheetCellRanges> group(groups->getByIndex(i), UNO_QUERY_THROW);
    css::util::CellProtection protection;
    Reference<css::beans::XPropertySet>(group, UNO_QUERY_THROW)
        ->getPropertyValue("CellProtection") >>= protection;
    if (!protection.IsLocked) continue;
    for (const auto& a : group->getRangeAddresses()) locked.push_back(a);
  }
  return locked;
}

}  // namespace

UnoSheet::UnoSheet(std::shared_ptr<office::Document> document,
                   Reference<css::sheet::XSpreadsheet> sheet)
    : document_(std::move(document)),
      sheet_(std::move(sheet)),
      known_name_(document_->guarded([] { return std::string("シート名の取得"); },
                                     [&] { return name_of(present(sheet_)); })),
      name_read_after_(document_->macro_runs()) {}

std::string UnoSheet::quoted_name() const { return excerpt(known_name_); }

// With a space after the address, as in "シート「保有株管理」のセル G7 への書き込み".
std::string UnoSheet::where(int row, int col) const {
  if (row < 1 || col < 1) {
    return "シート「" + quoted_name() + "」の行 " + std::to_string(row) + "・列 " +
           std::to_string(col) + " ";
  }
  return "シート「" + quoted_name() + "」のセル " + format_address(row, col) + " ";
}

Reference<css::table::XCell> UnoSheet::cell_at(int row, int col) {
  if (row < 1 || col < 1) throw Error(where(row, col) + "はシートの外です");
  return present(sheet_->getCellByPosition(col - 1, row - 1));
}

// Descriptions name cells by their sheet, so the name is asked for often; it
// is read again only after a macro has run.
std::string UnoSheet::name() {
  if (name_read_after_ == document_->macro_runs()) return known_name_;
  // The name the descriptions use changes only once the call is over, as a
  // window may be reading the description meanwhile.
  std::string name =
      document_->guarded([&] { return "シート「" + quoted_name() + "」の名前の取得"; },
                         [&] { return name_of(sheet_); });
  known_name_ = name;
  name_read_after_ = document_->macro_runs();
  return name;
}

CellValue UnoSheet::get(int row, int col) {
  return document_->guarded([&] { return where(row, col) + "の読み取り"; },
                            [&] { return office::read_cell(cell_at(row, col), *document_); });
}

CellBlock UnoSheet::get_block(int row, int col, int rows, int cols) {
  if (rows <= 0 || cols <= 0) return CellBlock(row, col, rows, cols);
  const auto describe = [&] {
    return "シート「" + quoted_name() + "」のセル " + format_address(row, col) + ":" +
           format_address(row + rows - 1, col + cols - 1) + " の読み取り";
  };
  return document_->guarded(describe, [&] {
    if (row < 1 || col < 1) throw Error(where(row, col) + "はシートの外です");
    return office::read_block(sheet_, row, col, rows, cols, *document_);
  });
}

void UnoSheet::set(int row, int col, const CellValue& value) {
  document_->guarded([&] { return where(row, col) + "への書き込み"; },
                     [&] { return where(row, col) + "への書き込み（" + value.to_display() + "）"; },
                     [&] { office::write_cell(cell_at(row, col), value, *document_); });
}

// One data array for the row's cells: four remote calls whatever its length,
// where set() makes two per cell. A listener on the sheet's changes hears one
// for the row instead of one per cell (the sheet's own "Content changed" event
// hears neither: it follows the user's input only).
void UnoSheet::set_row(int row, int col, const std::vector<CellValue>& values) {
  if (!values.empty()) set_rows(row, col, {values});
}

// The same for several rows in one data array. A row with a note is written
// cell by cell, and a block that holds one row by row.
void UnoSheet::set_rows(int row, int col, const std::vector<std::vector<CellValue>>& rows) {
  if (rows.empty()) return;
  const int last_row = row + static_cast<int>(rows.size()) - 1;
  const int last = col + static_cast<int>(rows.front().size()) - 1;
  const auto cells = [&] {
    if (row < 1 || col < 1) return where(row, col);
    return "シート「" + quoted_name() + "」のセル " + format_address(row, col) + ":" +
           format_address(last_row, last) + " ";
  };
  // A row's failure shows its values; a block's would be too long to read.
  const auto shown = [&] {
    if (rows.size() > 1) return std::string();
    std::string text;
    for (const CellValue& value : rows.front()) {
      text += (text.empty() ? "" : ", ") + value.to_display();
    }
    return "（" + text + "）";
  };
  bool noted = false;
  document_->guarded(
      [&] { return cells() + "への書き込み"; }, [&] { return cells() + "への書き込み" + shown(); },
      [&] {
        if (row < 1 || col < 1) throw Error(where(row, col) + "はシートの外です");
        for (int r = row; r <= last_row && !noted; ++r) noted = has_note(r, col, last);
        if (noted && rows.size() == 1) {
          for (std::size_t i = 0; i < rows.front().size(); ++i) {
            office::write_cell(cell_at(row, col + static_cast<int>(i)), rows.front()[i],
                               *document_);
          }
        }
        if (noted) return;
        office::write_rows(
            present(sheet_->getCellRangeByPosition(col - 1, row - 1, last - 1, last_row - 1)), rows,
            *document_);
      });
  if (noted && rows.size() > 1) Sheet::set_rows(row, col, rows);
}

// A data array deletes the notes (comments) of the cells it writes, where a
// cell write keeps them; so a row with a note is written cell by cell. The
// sheet's notes are counted first (one call: a sheet seldom has any), and
// only where it has some are their cells asked for; the answer is asked for
// again only once a macro has run (a macro may add or move notes).
bool UnoSheet::has_note(int row, int col, int last) {
  if (noted_after_ != document_->macro_runs()) {
    if (!notes_.is()) {
      notes_ = present(Reference<css::sheet::XSheetAnnotationsSupplier>(sheet_, UNO_QUERY_THROW)
                           ->getAnnotations());
    }
    noted_.clear();
    if (notes_->getCount() != 0) {
      const auto noted = present(Reference<css::sheet::XCellRangesQuery>(sheet_, UNO_QUERY_THROW)
                                     ->queryContentCells(css::sheet::CellFlags::ANNOTATION));
      for (const auto& a : noted->getRangeAddresses()) noted_.push_back(a);
    }
    noted_after_ = document_->macro_runs();
  }
  for (const auto& a : noted_) {
    if (a.StartRow <= row - 1 && a.EndRow >= row - 1 && a.StartColumn <= last - 1 &&
        a.EndColumn >= col - 1) {
      return true;
    }
  }
  return false;
}

// One query for the filled cells of the column above the start, instead of a
// read per cell: a history column of thousands of rows costs four calls.
int UnoSheet::end_up(int row, int col) {
  return document_->guarded(
      [&] { return where(row, col) + "から上方向の検索"; },
      [&] {
        if (row < 1 || col < 1) throw Error(where(row, col) + "はシートの外です");
        if (row == 1) return 1;
        const auto above = present(sheet_->getCellRangeByPosition(col - 1, 0, col - 1, row - 2));
        namespace flags = css::sheet::CellFlags;
        const auto filled = present(Reference<css::sheet::XCellRangesQuery>(above, UNO_QUERY_THROW)
                                        ->queryContentCells(flags::VALUE | flags::DATETIME |
                                                            flags::STRING | flags::FORMULA));
        int last = 1;
        for (const auto& range : filled->getRangeAddresses()) {
          last = std::max(last, static_cast<int>(range.EndRow) + 1);
        }
        return last;
      });
}

int UnoSheet::row_count() {
  if (row_count_ == 0) {
    row_count_ =
        document_->guarded([&] { return "シート「" + quoted_name() + "」の行数の取得"; },
                           [&] {
                             Reference<css::table::XColumnRowRange> range(sheet_, UNO_QUERY_THROW);
                             return static_cast<int>(present(range->getRows())->getCount());
                           });
  }
  return row_count_;
}

// The document's own view: selecting a sheet there changes neither which
// window is in front nor which document the office takes for the current one
// (the user may be working in another), and the workbook's macros find their
// document through ThisComponent whichever window is in front.
void UnoSheet::activate() {
  document_->guarded(
      [&] { return "シート「" + quoted_name() + "」の選択"; },
      [&] {
        const auto controller = document_->model()->getCurrentController();
        if (!controller.is()) {
          throw Error("シート「" + quoted_name() + "」を選択できません: ブックの画面がありません");
        }
        Reference<css::sheet::XSpreadsheetView>(controller, UNO_QUERY_THROW)
            ->setActiveSheet(sheet_);
      });
}

// By name: each lookup of a sheet gives a wrapper object of its own. Without
// a view of the document no sheet is active (activate() then says why).
bool UnoSheet::is_active() {
  return document_->guarded(
      [&] { return "シート「" + quoted_name() + "」が選ばれているかの確認"; },
      [&] {
        const auto controller = document_->model()->getCurrentController();
        if (!controller.is()) return false;
        const auto active = present(
            Reference<css::sheet::XSpreadsheetView>(controller, UNO_QUERY_THROW)->getActiveSheet());
        return name_of(active) == name();
      });
}

// The sheet's protection first. A sheet of a closed document answers that it
// is not protected, so that answer is confirmed by asking the document: two
// calls for a sheet that is not protected. Then the cells' own protection over
// the smallest rectangle around the ranges: a few calls whatever their size.
std::optional<CellAddress> UnoSheet::first_locked(const std::vector<CellRange>& ranges) {
  return document_->guarded(
      [&] { return "シート「" + quoted_name() + "」の保護の確認"; },
      [&]() -> std::optional<CellAddress> {
        if (!Reference<css::util::XProtectable>(sheet_, UNO_QUERY_THROW)->isProtected()) {
          document_->require_open();
          return std::nullopt;
        }
        for (const auto& r : ranges) {
          if (r.rows > 0 && r.cols > 0 && (r.row < 1 || r.col < 1)) {
            throw Error(where(r.row, r.col) + "はシートの外です");
          }
        }
        const auto box = around(ranges);
        if (!box) return std::nullopt;
        const Addresses locked = locked_in(present(sheet_->getCellRangeByPosition(
            box->col - 1, box->row - 1, box->col + box->cols - 2, box->row + box->rows - 2)));
        return first_in(ranges, locked);
      });
}

}  // namespace marrowfen
