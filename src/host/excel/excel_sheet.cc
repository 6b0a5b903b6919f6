#include <string>

#include "base/error.h"
#include "host/excel/cell_variant.h"
#include "host/excel/excel_objects.h"

namespace marrowfen::excel {

namespace {

constexpr long kXlUp = -4162;

// Runs `step`, putting `what` in front of the description of its failure, so
// that a low-level "Value を取得できません" says which cell it was about.
template <typename Step>
auto about(const std::string& what, Step step) {
  try {
    return step();
  } catch (const Error& e) {
    throw Error(what + ": " + e.description());
  }
}

}  // namespace

std::string ExcelSheet::name() {
  if (name_.empty()) name_ = sheet_.get("Name").as_text();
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

CellValue ExcelSheet::get(int row, int col) {
  const std::string w = where(row, col);
  return about(w + "を読めません", [&] { return to_cell(cell(row, col).get("Value"), w); });
}

void ExcelSheet::set(int row, int col, const CellValue& value) {
  about(where(row, col) + "に書き込めません",
        [&] { cell(row, col).put("Value", to_variant(value)); });
}

// End(xlUp) from a filled cell under a filled one stops at the top of that
// block rather than at the nearest filled cell above, so look at the cell
// just above first and start Excel's search from there only when it is empty.
int ExcelSheet::end_up(int row, int col) {
  if (row <= 2) return 1;
  if (get(row - 1, col).has_data()) return row - 1;
  return about(where(row, col) + "から上を検索できません", [&] {
    Args direction;
    direction.push_back(Variant::integer(kXlUp));
    return static_cast<int>(
        cell(row - 1, col).object("End", std::move(direction)).get("Row").as_long());
  });
}

int ExcelSheet::row_count() {
  return about("シート「" + described_name() + "」の行数を取得できません",
               [&] { return static_cast<int>(sheet_.object("Rows").get("Count").as_long()); });
}

void ExcelSheet::activate() {
  about("シート「" + described_name() + "」を選択できません", [&] { sheet_.call("Activate"); });
}

// Excel refuses writes into a sheet whose contents are protected.
bool ExcelSheet::is_protected() {
  return about("シート「" + described_name() + "」の保護を確認できません", [&] {
    const Variant v = sheet_.get("ProtectContents");
    return v.type() == VT_BOOL && v.get()->boolVal != VARIANT_FALSE;
  });
}

}  // namespace marrowfen::excel
