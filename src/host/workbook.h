// What the program needs of the spreadsheet application: the active workbook,
// its sheets, their cells, the upward search and the workbook's macros. One
// implementation per application (LibreOffice over UNO, Excel over COM) and an
// in-memory one for tests. Every failure is an Error whose description names
// what failed (the sheet, the cell, the macro); once the workbook has been
// closed or the application has gone, an Error::workbook_gone().
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cell.h"
#include "base/dates.h"

namespace marrowfen {

struct CellAddress {
  int row;
  int col;
  bool operator==(const CellAddress&) const = default;
};

// A rectangle of cells: its top-left cell and its size.
struct CellRange {
  int row;
  int col;
  int rows = 1;
  int cols = 1;
  bool operator==(const CellRange&) const = default;
};

// A rectangle of cell values as one bulk read gives them, addressed by the
// sheet's own 1-based row and column numbers.
class CellBlock {
 public:
  CellBlock() = default;
  CellBlock(int first_row, int first_col, int rows, int cols);

  int first_row() const { return first_row_; }
  int first_col() const { return first_col_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int last_row() const { return first_row_ + rows_ - 1; }
  bool contains(int row, int col) const;
  // Fails (Error) outside the block: a reader asking for a cell it did not
  // read is a fault of ours, never something to answer with a blank.
  const CellValue& at(int row, int col) const;
  CellValue& at(int row, int col);

 private:
  std::size_t index(int row, int col) const;

  int first_row_ = 1;
  int first_col_ = 1;
  int rows_ = 0;
  int cols_ = 0;
  std::vector<CellValue> values_;
};

// One sheet of a workbook. A handle keeps pointing at its sheet even when
// another sheet becomes active. Rows and columns are 1-based.
class Sheet {
 public:
  virtual ~Sheet() = default;

  virtual std::string name() = 0;
  virtual CellValue get(int row, int col) = 0;
  // The values of `rows` x `cols` cells from (row, col), each exactly as get()
  // would read it, in a few calls to the application rather than several per
  // cell. The default reads cell by cell.
  virtual CellBlock get_block(int row, int col, int rows, int cols);
  // Writing the empty text "" leaves a blank cell; a DateTime is written as a
  // date serial with a date format.
  virtual void set(int row, int col, const CellValue& value) = 0;
  // Writes `values` into the cells of `row` from `col` rightwards, with the
  // same result as set() on each in turn, in one call to the application where
  // it has one. For cells that would be written one after another with nothing
  // read or run between them. The default writes cell by cell.
  virtual void set_row(int row, int col, const std::vector<CellValue>& values);
  // Writes `rows` (each as long as the first) into the rows from `row` down,
  // each from `col` rightwards, with the same result as set_row() on each in
  // turn, in one call to the application where it has one; a refusal leaves
  // every row unwritten. The default writes row by row.
  virtual void set_rows(int row, int col, const std::vector<std::vector<CellValue>>& rows);
  // The upward search: the row of the nearest filled cell above (row, col) in
  // column col, or 1 when none above it is filled. The start cell itself is not
  // looked at.
  virtual int end_up(int row, int col) = 0;
  // The number of rows a sheet of this application has (1048576 in both).
  virtual int row_count() = 0;
  // Make this the active sheet of its workbook. Where the application's
  // macros follow its active workbook (Excel), the workbook is brought to the
  // front only when one of its macros runs, so that the user keeps the
  // workbook they work in until then.
  virtual void activate() = 0;
  // Whether the workbook's macros, run now, would meet this sheet as the
  // active one. The user may click another sheet or workbook during a run.
  virtual bool is_active() = 0;
  // The first cell of `ranges`, in their order, that the sheet's protection
  // keeps from being changed: a locked cell on a protected sheet. Nothing when
  // every one of them may be written, as on a sheet that is not protected.
  // Writers ask before their first write, since an application may refuse a
  // write half-way or drop it without a word.
  virtual std::optional<CellAddress> first_locked(const std::vector<CellRange>& ranges) = 0;

  // By address, such as "A2" or "AI5".
  CellValue get(std::string_view address);
  void set(std::string_view address, const CellValue& value);
};

class Workbook {
 public:
  virtual ~Workbook() = default;

  // What names this open workbook to every program on the machine that looks
  // at it, for the guard that keeps two runs off one workbook: its document's
  // URL (LibreOffice) or full name (Excel).
  virtual std::string identity() = 0;
  // The application instance that holds this workbook, as the same text in
  // every process that looks at it: a workbook's macros may follow the
  // application's active workbook, so two runs in one instance take turns.
  // Empty where the instance cannot be told: nothing to take turns with.
  virtual std::string application() { return {}; }

  virtual int sheet_count() = 0;
  // 1-based, in the workbook's order of sheets.
  virtual std::unique_ptr<Sheet> sheet_at(int index) = 0;
  // Fails with a description naming the sheet when there is none of that name.
  virtual std::unique_ptr<Sheet> sheet(std::string_view name) = 0;
  virtual std::unique_ptr<Sheet> active_sheet() = 0;

  // Runs the workbook macro of that name and waits for it; a missing macro or a
  // macro that reports failure is an Error naming it.
  virtual void run_macro(std::string_view name) = 0;
  virtual void run_macro(std::string_view name, const DateTime& arg) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // The workbook active in the running application, taken afresh on each call.
  // A run takes it once, at its start, and works on that workbook throughout,
  // wherever the user clicks meanwhile.
  virtual std::unique_ptr<Workbook> active_workbook() = 0;
};

// A workbook file that a run with nobody at the screen works on (--workbook):
// found open in the user's application, or opened hidden for the run.
class WorkbookFile {
 public:
  // Closes as close() does.
  virtual ~WorkbookFile() = default;

  virtual Workbook& workbook() = 0;
  // It was open in the user's application before the run: the run never
  // closes it, and saves it only when it had no unsaved changes.
  virtual bool was_open() = 0;
  virtual bool had_unsaved_changes() = 0;
  // The user opened, during the run, the very document the run had opened
  // hidden, and the application showed it to them: it is theirs from then on,
  // with whatever they typed in it, and close() and abandon() leave it open.
  // It may become true at any moment of the run: asked before the save and
  // after a failure.
  virtual bool shown_to_user() { return false; }
  // Saves it in place in its file's own format, so that a save cut short
  // leaves the old file whole.
  virtual void save() = 0;
  // Closes, without saving, what the run opened, and stops an application
  // started for the run; the user's own workbook stays open as it is. Once
  // is enough; later calls do nothing.
  virtual void close() = 0;
  // From another thread, when the run is past its time: as close(), so that
  // whatever the run's own thread waits for in the application fails soon.
  virtual void abandon() = 0;
};

// Opens the workbook file at `path` for a run with nobody at the screen:
// the one open in the user's application when there is one (the same file,
// however its path is written), else the file opened hidden, with its macros
// enabled for this load only, in the user's running application or else in
// one started for the run. A file that cannot be refreshed and saved safely
// (missing, not a workbook, read-only, locked by another office or computer)
// is refused with an Error that says why. Every step that may hang ends by
// `deadline`. Defined by the platform's host library.
std::unique_ptr<WorkbookFile> open_workbook_file(const std::string& path,
                                                 std::chrono::steady_clock::time_point deadline);

// "A2" -> {2, 1}, "AI5" -> {5, 35}. Fails on anything else.
CellAddress parse_address(std::string_view address);
std::string column_letters(int col);  // 35 -> "AI"
std::string format_address(int row, int col);

// The running spreadsheet application of this platform (LibreOffice at
// MARROWFEN_OFFICE, or Excel); fails with a description that says how to
// start one. Defined by the platform's host library.
std::unique_ptr<Host> open_host();

}  // namespace marrowfen
