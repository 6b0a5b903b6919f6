#include "fakes/fake_host.h"

#include <algorithm>

#include "base/error.h"

namespace marrowfen::testing {

namespace {

class FakeSheet : public Sheet {
 public:
  FakeSheet(FakeHost& host, int index) : host_(host), index_(index) {}

  std::string name() override { return host_.at(index_).name; }

  CellValue get(int row, int col) override {
    host_.record({HostOp::kRead, name(), row, col, {}});
    auto& cells = host_.at(index_).cells;
    const auto it = cells.find({row, col});
    return it == cells.end() ? CellValue() : it->second;
  }

  CellBlock get_block(int row, int col, int rows, int cols) override {
    host_.record({HostOp::kBlock, name(), row, col, {}, rows, cols});
    CellBlock block(row, col, rows, cols);
    for (const auto& [pos, value] : host_.at(index_).cells) {
      if (block.contains(pos.first, pos.second)) block.at(pos.first, pos.second) = value;
    }
    return block;
  }

  void set(int row, int col, const CellValue& value) override {
    host_.record({HostOp::kWrite, name(), row, col, value});
    host_.store(index_, row, col, value);
  }

  void set_row(int row, int col, const std::vector<CellValue>& values) override {
    set_rows(row, col, {values});
  }

  void set_rows(int row, int col, const std::vector<std::vector<CellValue>>& rows) override {
    const int cols = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    std::vector<HostOp> ops{
        {HostOp::kRow, name(), row, col, {}, static_cast<int>(rows.size()), cols}};
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t i = 0; i < rows[r].size(); ++i) {
        ops.push_back({HostOp::kWrite, name(), row + static_cast<int>(r), col + static_cast<int>(i),
                       rows[r][i]});
      }
    }
    host_.record_all(std::move(ops));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t i = 0; i < rows[r].size(); ++i) {
        host_.store(index_, row + static_cast<int>(r), col + static_cast<int>(i), rows[r][i]);
      }
    }
  }

  int end_up(int row, int col) override {
    host_.record({HostOp::kSearch, name(), row, col, {}});
    int best = 1;
    for (const auto& [pos, value] : host_.at(index_).cells) {
      if (pos.second == col && pos.first < row && pos.first > best) best = pos.first;
    }
    return best;
  }

  int row_count() override { return host_.rows; }

  void activate() override {
    host_.record({HostOp::kActivate, name(), 0, 0, {}});
    host_.activate_index(index_);
  }

  bool is_active() override { return host_.active_index() == index_; }

  std::optional<CellAddress> first_locked(const std::vector<CellRange>& ranges) override {
    host_.record({HostOp::kProtection, name(), 0, 0, {}});
    if (host_.protected_sheets.count(name()) == 0) return std::nullopt;
    const auto& unlocked = host_.unlocked_cells[name()];
    for (const CellRange& r : ranges) {
      for (int row = r.row; row < r.row + r.rows; ++row) {
        for (int col = r.col; col < r.col + r.cols; ++col) {
          if (unlocked.count({row, col}) == 0) return CellAddress{row, col};
        }
      }
    }
    return std::nullopt;
  }

  using Sheet::get;
  using Sheet::set;

 private:
  FakeHost& host_;
  int index_;
};

class FakeWorkbook : public Workbook {
 public:
  explicit FakeWorkbook(FakeHost& host) : host_(host) {}

  std::string identity() override { return host_.identity; }
  std::string application() override { return host_.application; }
  int sheet_count() override { return host_.sheet_count(); }

  std::unique_ptr<Sheet> sheet_at(int index) override {
    if (index < 1 || index > host_.sheet_count()) throw Error("シートがありません");
    return std::make_unique<FakeSheet>(host_, index - 1);
  }

  std::unique_ptr<Sheet> sheet(std::string_view name) override {
    host_.record({HostOp::kLookup, std::string(name), 0, 0, {}});
    const int index = host_.index_of(std::string(name));
    if (index < 0) throw Error("シート「" + std::string(name) + "」がありません");
    return std::make_unique<FakeSheet>(host_, index);
  }

  std::unique_ptr<Sheet> active_sheet() override {
    return std::make_unique<FakeSheet>(host_, host_.active_index());
  }

  void run_macro(std::string_view name) override { run(name, std::nullopt); }
  void run_macro(std::string_view name, const DateTime& arg) override { run(name, arg); }

 private:
  void run(std::string_view name, const std::optional<DateTime>& arg) {
    const std::string macro(name);
    host_.record({HostOp::kMacro, macro, 0, 0, arg ? CellValue(*arg) : CellValue()});
    if (host_.missing_macros.count(macro)) throw Error("マクロ「" + macro + "」が見つかりません");
    if (const auto it = host_.macro_effects.find(macro); it != host_.macro_effects.end()) {
      it->second(host_, arg);
    }
  }

  FakeHost& host_;
};

}  // namespace

std::string HostOp::str() const {
  const std::string where = sheet + "!" + format_address(row, col);
  switch (kind) {
    case kRead:
      return "read " + where;
    case kWrite:
      return "write " + where + " " + value.to_display();
    case kSearch:
      return "search " + where;
    case kMacro: {
      std::string text = "macro " + sheet;
      if (!value.is_empty()) text.append(" ").append(value.to_display());
      return text;
    }
    case kActivate:
      return "activate " + sheet;
    case kLookup:
      return "lookup " + sheet;
    case kBlock:
      return "block " + where + ":" + format_address(row + rows - 1, col + cols - 1);
    case kProtection:
      return "protection " + sheet;
    case kRow:
      return "row " + where + ":" + format_address(row + rows - 1, col + cols - 1);
  }
  return "?";
}

FakeHost::SheetData& FakeHost::add_sheet(const std::string& name) {
  sheets_.push_back({name, {}});
  return sheets_.back();
}

FakeHost::SheetData& FakeHost::data(const std::string& name) {
  const int index = index_of(name);
  if (index < 0) throw Error("fake: no sheet " + name);
  return sheets_[index];
}

void FakeHost::put(const std::string& sheet, std::string_view address, const CellValue& v) {
  const auto a = parse_address(address);
  put(sheet, a.row, a.col, v);
}

void FakeHost::put(const std::string& sheet, int row, int col, const CellValue& v) {
  store(index_of(sheet), row, col, v);
}

CellValue FakeHost::cell(const std::string& sheet, std::string_view address) {
  const auto a = parse_address(address);
  return cell(sheet, a.row, a.col);
}

CellValue FakeHost::cell(const std::string& sheet, int row, int col) {
  auto& cells = data(sheet).cells;
  const auto it = cells.find({row, col});
  return it == cells.end() ? CellValue() : it->second;
}

void FakeHost::set_active(const std::string& name) { active_ = index_of(name); }

void FakeHost::unlock(const std::string& sheet, std::string_view range) {
  const auto colon = range.find(':');
  const CellAddress from = parse_address(range.substr(0, colon));
  const CellAddress to =
      colon == std::string_view::npos ? from : parse_address(range.substr(colon + 1));
  for (int row = from.row; row <= to.row; ++row) {
    for (int col = from.col; col <= to.col; ++col) unlocked_cells[sheet].insert({row, col});
  }
}

std::vector<std::string> FakeHost::trace(std::set<HostOp::Kind> kinds) const {
  std::vector<std::string> out;
  for (const HostOp& op : log_) {
    if (kinds.count(op.kind)) out.push_back(op.str());
  }
  return out;
}

std::unique_ptr<Workbook> FakeHost::active_workbook() {
  if (no_workbook) throw Error("アクティブなブックがありません");
  ++workbooks_taken;
  return std::make_unique<FakeWorkbook>(*this);
}

void FakeHost::record(HostOp op) {
  if (fail_when && fail_when(op)) throw Error("テスト用の失敗: " + op.str());
  log_.push_back(std::move(op));
}

void FakeHost::record_all(std::vector<HostOp> ops) {
  for (const HostOp& op : ops) {
    if (fail_when && fail_when(op)) throw Error("テスト用の失敗: " + op.str());
  }
  for (HostOp& op : ops) log_.push_back(std::move(op));
}

int FakeHost::index_of(const std::string& name) const {
  for (size_t i = 0; i < sheets_.size(); ++i) {
    if (sheets_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

void FakeHost::store(int index, int row, int col, const CellValue& v) {
  auto& cells = sheets_.at(index).cells;
  if (v.is_empty() || (v.is_text() && v.text().empty())) {
    cells.erase({row, col});
    return;
  }
  if (digits_as_numbers && v.is_text() && !v.text().empty() &&
      std::all_of(v.text().begin(), v.text().end(), [](char c) { return c >= '0' && c <= '9'; })) {
    cells[{row, col}] = CellValue(std::stod(v.text()));
    return;
  }
  cells[{row, col}] = v;
}

}  // namespace marrowfen::testing
