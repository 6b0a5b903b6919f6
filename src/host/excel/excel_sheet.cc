// oleauto.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <oleauto.h>
// clang-format on

#include <algorithm>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/pending_call.h"
#include "host/excel/cell_variant.h"
#include "host/excel/excel_objects.h"

namespace marrowfen::excel {

namespace {

constexpr long kXlUp = -4162;
// A bulk read asks for at most this many cells at once, so that one reply
// stays a few megabytes whatever block the caller wants.
constexpr long kCellsPerRead = 65'536;

// Marks a call to Excel as pending for as long as it runs, named by the
// operation it belongs to (worded before the call, so that naming it never
// needs Excel).
PendingCall mark(std::string what) {
  return PendingCall([what = std::move(what)] { return what; });
}

bool is_true(const Variant& v) { return v.type() == VT_BOOL && v.get()->boolVal != VARIANT_FALSE; }

// The element (row, col) of a 2-D array as Range.Value returns it, 1-based.
Variant element(SAFEARRAY* array, long row, long col) {
  Variant v;
  LONG at[2] = {row, col};
  if (FAILED(SafeArrayGetElement(array, at, v.get()))) {
    throw Error("Excel から返った表の要素を読めません");
  }
  return v;
}

// Rows of values as Range.Value takes them: a 2-D array of VARIANT, a row for
// each row of `rows`, all as long as the first, 1-based, each element what
// set() would send.
Variant rows_array(const std::vector<std::vector<CellValue>>& rows) {
  const std::size_t cols = rows.front().size();
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows.size()), 1}, {static_cast<ULONG>(cols), 1}};
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
  if (array == nullptr) throw Error("書き込む値の表を作れません");
  Variant block;
  block.get()->vt = VT_ARRAY | VT_VARIANT;
  block.get()->parray = array;  // freed with `block`
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != cols) throw Error("書き込む値の表の行の長さがそろっていません");
    for (std::size_t i = 0; i < cols; ++i) {
      Variant element = to_variant(rows[r][i]);
      LONG at[2] = {static_cast<LONG>(r + 1), static_cast<LONG>(i + 1)};
      if (FAILED(SafeArrayPutElement(array, at, element.get()))) {
        throw Error("書き込む値の表を作れません");
      }
    }
  }
  return block;
}

}  // namespace

std::string ExcelSheet::name() {
  if (name_.empty()) {
    name_ = excel::about(*book_, "シートの名前を読めません",
                         [&] { return sheet_.get("Name").as_text(); });
  }
  return name_;
}

// For descriptions: a failure to learn the name must not hide the failure
// being described.
std::string ExcelSheet::described_name() {
  try {
    return name();
  } catch (const Error&) {
    return "?";
  }
}

std::string ExcelSheet::where(int row, int col) {
  return "シート「" + described_name() + "」のセル " + format_address(row, col);
}

Automation ExcelSheet::cell(int row, int col) {
  if (row < 1 || col < 1) throw Error(where(row, col) + "はシートの外です");
  if (!cells_) cells_ = sheet_.object("Cells");
  Args args;
  args.push_back(Variant::integer(row));
  args.push_back(Variant::integer(col));
  return cells_->object("Item", std::move(args));
}

Automation ExcelSheet::range(const CellRange& r) {
  Args size;
  size.push_back(Variant::integer(r.rows));
  size.push_back(Variant::integer(r.cols));
  return cell(r.row, r.col).object("Resize", std::move(size));
}

CellValue ExcelSheet::get(int row, int col) {
  const std::string w = where(row, col);
  const PendingCall pending = mark(w + " の読み取り");
  return about(w + "を読めません", [&] { return to_cell(cell(row, col).get("Value"), w); });
}

// One Range.Value per slice of rows: a 2-D array, 1-based in both
// dimensions, whose elements are what Value gives for each cell alone (a
// one-cell range gives the value itself).
CellBlock ExcelSheet::get_block(int row, int col, int rows, int cols) {
  CellBlock block(row, col, rows, cols);
  if (rows <= 0 || cols <= 0) return block;
  const int slice = static_cast<int>(std::max<long>(1, kCellsPerRead / cols));
  for (int top = row; top < row + rows; top += slice) {
    const int n = std::min(slice, row + rows - top);
    const std::string range =
        format_address(top, col) + ":" + format_address(top + n - 1, col + cols - 1);
    const std::string w = "シート「" + described_name() + "」のセル " + range;
    const PendingCall pending = mark(w + " の読み取り");
    about(w + "を読めません", [&] { read_slice(block, top, col, n, cols); });
  }
  return block;
}

void ExcelSheet::read_slice(CellBlock& block, int top, int col, int rows, int cols) {
  const Variant values = range({top, col, rows, cols}).get("Value");
  if (rows == 1 && cols == 1) {
    block.at(top, col) = to_cell(values, format_address(top, col));
    return;
  }
  SAFEARRAY* array = (values.type() & VT_ARRAY) != 0 ? values.get()->parray : nullptr;
  LONG low_row = 0, high_row = -1, low_col = 0, high_col = -1;
  if (array == nullptr || SafeArrayGetDim(array) != 2 ||
      FAILED(SafeArrayGetLBound(array, 1, &low_row)) ||
      FAILED(SafeArrayGetUBound(array, 1, &high_row)) ||
      FAILED(SafeArrayGetLBound(array, 2, &low_col)) ||
      FAILED(SafeArrayGetUBound(array, 2, &high_col)) || high_row - low_row + 1 != rows ||
      high_col - low_col + 1 != cols) {
    throw Error("Excel から返った表の形が違います（型 " + std::to_string(values.type()) + "）");
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      block.at(top + r, col + c) =
          to_cell(element(array, low_row + r, low_col + c), format_address(top + r, col + c));
    }
  }
}

void ExcelSheet::set(int row, int col, const CellValue& value) {
  const std::string w = where(row, col);
  const PendingCall pending = mark(w + " への書き込み");
  about(w + "に書き込めません", [&] { cell(row, col).put("Value", to_variant(value)); });
}

// One Range.Value assignment of the whole row: Excel stores each element as
// it stores the value given alone (Empty blanks, a date gets a date format).
void ExcelSheet::set_row(int row, int col, const std::vector<CellValue>& values) {
  set_rows(row, col, {values});
}

// The same for several rows: one assignment of the block. Excel runs the
// sheet's Change event once per assignment, with the whole range as its
// Target, and a handler written for one cell (as the reference's own
// example is) fails on a Target of several. So a block goes in one
// assignment only while the instance's events are off (as the watch lists'
// opening macros leave them), and cell by cell otherwise.
void ExcelSheet::set_rows(int row, int col, const std::vector<std::vector<CellValue>>& rows) {
  if (rows.empty() || rows.front().empty()) return;
  if (rows.size() == 1 && rows.front().size() == 1) return set(row, col, rows.front().front());
  const int count = static_cast<int>(rows.size());
  const int cols = static_cast<int>(rows.front().size());
  const std::string w = "シート「" + described_name() + "」のセル " + format_address(row, col) +
                        ":" + format_address(row + count - 1, col + cols - 1);
  for (const auto& r : rows) {
    if (static_cast<int>(r.size()) != cols)
      throw Error("書き込む値の表の行の長さがそろっていません");
  }
  bool events = true;
  {
    const PendingCall pending = mark(w + " への書き込み");
    events = about(w + "に書き込めません",
                   [&] { return is_true(book_->application().get("EnableEvents")); });
    if (!events) {
      about(w + "に書き込めません", [&] {
        range({row, col, count, cols}).put("Value", rows_array(rows));
      });
    }
  }
  if (!events) return;
  for (int r = 0; r < count; ++r) {
    for (int c = 0; c < cols; ++c) {
      set(row + r, col + c, rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
    }
  }
}

// End(xlUp) from a filled cell under a filled one stops at the top of that
// block rather than at the nearest filled cell above, so look at the cell
// just above first and start Excel's search from there only when it is empty.
int ExcelSheet::end_up(int row, int col) {
  if (row <= 2) return 1;
  const std::string w = where(row, col);
  const PendingCall pending = mark(w + " から上の検索");
  if (get(row - 1, col).has_data()) return row - 1;
  return about(w + "から上を検索できません", [&] {
    Args direction;
    direction.push_back(Variant::integer(kXlUp));
    return static_cast<int>(
        cell(row - 1, col).object("End", std::move(direction)).get("Row").as_long());
  });
}

int ExcelSheet::row_count() {
  const PendingCall pending = mark("シート「" + described_name() + "」の行数の確認");
  return about("シート「" + described_name() + "」の行数を取得できません",
               [&] { return static_cast<int>(sheet_.object("Rows").get("Count").as_long()); });
}

// The workbook is not brought to the front for it: only a macro needs that
// (Book::show).
void ExcelSheet::activate() {
  const PendingCall pending = mark("シート「" + described_name() + "」の選択");
  about("シート「" + described_name() + "」を選択できません", [&] { book_->show(sheet_); });
}

// Excel's macros work on the active sheet of the active workbook.
bool ExcelSheet::is_active() {
  const PendingCall pending = mark("シート「" + described_name() + "」が選ばれているかの確認");
  return about("シート「" + described_name() + "」が選ばれているかを確認できません", [&] {
    if (!book_->is_active()) return false;
    const auto active = Automation::in(book_->workbook().get("ActiveSheet"), book_->busy());
    return active && active->get("Name").as_text() == name();
  });
}

// Excel refuses a write into a locked cell of a sheet whose contents are
// protected, unless the protection is of the user interface only
// (Protect UserInterfaceOnly:=True, read back as ProtectionMode), which
// leaves the object model free to write.
std::optional<CellAddress> ExcelSheet::first_locked(const std::vector<CellRange>& ranges) {
  if (ranges.empty()) return std::nullopt;
  const PendingCall pending = mark("シート「" + described_name() + "」の保護の確認");
  return about("シート「" + described_name() + "」の保護を確認できません",
               [&]() -> std::optional<CellAddress> {
                 if (!is_true(sheet_.get("ProtectContents"))) return std::nullopt;
                 if (is_true(sheet_.get("ProtectionMode"))) return std::nullopt;
                 for (const CellRange& r : ranges) {
                   if (auto locked = first_locked_in(r)) return locked;
                 }
                 return std::nullopt;
               });
}

// Range.Locked is True or False for a range of one kind and Null for a mix;
// a mix is halved, the top (or, in one row, the left) half first, until the
// first locked cell in reading order is found.
std::optional<CellAddress> ExcelSheet::first_locked_in(const CellRange& r) {
  if (r.rows < 1 || r.cols < 1) return std::nullopt;
  const Variant locked = range(r).get("Locked");
  if (locked.type() == VT_BOOL) {
    if (locked.get()->boolVal == VARIANT_FALSE) return std::nullopt;
    return CellAddress{r.row, r.col};
  }
  if (r.rows == 1 && r.cols == 1) return CellAddress{r.row, r.col};  // neither: as locked
  CellRange first = r, second = r;
  if (r.rows > 1) {
    first.rows = r.rows / 2;
    second.row = r.row + first.rows;
    second.rows = r.rows - first.rows;
  } else {
    first.cols = r.cols / 2;
    second.col = r.col + first.cols;
    second.cols = r.cols - first.cols;
  }
  if (auto found = first_locked_in(first)) return found;
  return first_locked_in(second);
}

}  // namespace marrowfen::excel
