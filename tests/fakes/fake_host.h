// An in-memory workbook host. It records every operation in order (reads,
// writes, searches, macro calls, activations) so tests can assert the order of
// macros and writes, and it can be told to fail at a chosen operation. Rows
// written in one call (set_row, set_rows) are logged as a row operation
// ("row 買いウォッチ!C5:F7") followed by a write of each of their cells, row
// by row, left to right: the order of writes stays what a test sees, and the
// row operation says which of them went at once. Like an application's one
// call, it fails whole: when any of its operations is to fail, none of its
// cells is written.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/workbook.h"

namespace marrowfen::testing {

struct HostOp {
  enum Kind { kRead, kWrite, kSearch, kMacro, kActivate, kLookup, kBlock, kProtection, kRow };
  Kind kind;
  std::string sheet;  // or the macro's name
  int row = 0;
  int col = 0;
  CellValue value;  // written value, or the macro's date argument
  int rows = 0;     // of a block read or a rows write
  int cols = 0;

  // "write 保有株管理!A2 155.12", "macro py個別株 2024-03-05 00:00:00",
  // "activate 損益管理", "read 損益管理!B5", "search 個別株推移!A100000",
  // "block 損益管理!B5:F68", "protection 保有株管理", "row 買いウォッチ!C5:F5".
  std::string str() const;
};

class FakeHost : public Host {
 public:
  struct SheetData {
    std::string name;
    std::map<std::pair<int, int>, CellValue> cells;
  };
  using MacroEffect = std::function<void(FakeHost&, const std::optional<DateTime>&)>;

  // Builds sheets in order; the first added is active until activate().
  SheetData& add_sheet(const std::string& name);
  SheetData& data(const std::string& name);

  // Direct access for setting up and checking, not logged.
  void put(const std::string& sheet, std::string_view address, const CellValue& v);
  void put(const std::string& sheet, int row, int col, const CellValue& v);
  CellValue cell(const std::string& sheet, std::string_view address);
  CellValue cell(const std::string& sheet, int row, int col);
  std::string active_name() const { return sheets_[active_].name; }
  void set_active(const std::string& name);

  // The log, whole or as strings of the chosen kinds.
  const std::vector<HostOp>& log() const { return log_; }
  std::vector<std::string> trace(std::set<HostOp::Kind> kinds = {HostOp::kWrite, HostOp::kMacro,
                                                                 HostOp::kActivate}) const;
  std::vector<std::string> macros() const { return trace({HostOp::kMacro}); }
  void clear_log() { log_.clear(); }

  // Behaviour knobs.
  std::function<bool(const HostOp&)> fail_when;  // throws Error before the op
  std::set<std::string> missing_macros;
  std::map<std::string, MacroEffect> macro_effects;
  bool no_workbook = false;
  // Text of digits only is stored as a number, as some hosts do.
  bool digits_as_numbers = false;
  // Protected sheets, where every cell is locked but those listed unlocked
  // (as a user protects a sheet to guard its formulas and unlocks the cells
  // the program writes). The fake still writes into locked cells: the writers
  // must ask first (first_locked).
  std::set<std::string> protected_sheets;
  std::map<std::string, std::set<std::pair<int, int>>> unlocked_cells;
  void unlock(const std::string& sheet, std::string_view range);  // "B5:X30"
  // What Workbook::identity() gives.
  std::string identity = "file:///home/user/portfolio.ods";
  // What Workbook::application() gives.
  std::string application = "office 1";
  // How many times a workbook was taken from the application.
  int workbooks_taken = 0;
  int rows = 1048576;

  std::unique_ptr<Workbook> active_workbook() override;

  // Used by the fake's workbook and sheets.
  void record(HostOp op);
  // A row write and its cells' writes: fail_when is asked about each before
  // any is logged.
  void record_all(std::vector<HostOp> ops);
  int index_of(const std::string& name) const;  // -1 when missing
  SheetData& at(int index) { return sheets_[index]; }
  int sheet_count() const { return static_cast<int>(sheets_.size()); }
  void activate_index(int index) { active_ = index; }
  int active_index() const { return active_; }
  void store(int index, int row, int col, const CellValue& v);

 private:
  std::vector<SheetData> sheets_;
  int active_ = 0;
  std::vector<HostOp> log_;
};

}  // namespace marrowfen::testing
