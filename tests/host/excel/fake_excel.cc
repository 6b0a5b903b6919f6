#include "fake_excel.h"

// oleacc.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <oleacc.h>
#include <oleauto.h>
// clang-format on

#include <algorithm>
#include <stdexcept>

#include "base/error.h"
#include "base/pending_call.h"
#include "fake_dispatch.h"
#include "host/excel/cell_variant.h"
#include "host/excel/text.h"

namespace marrowfen::testing {

namespace {

using Args = std::vector<VARIANT*>;

constexpr SCODE kMacroUnavailable = static_cast<SCODE>(0x800A03ECL);
constexpr SCODE kVbaRuntimeError = static_cast<SCODE>(0x800A9C68L);
constexpr long kXlUp = -4162;

// The instance's workbook leaves the running object table (closed, or its
// process ended).
void leave_running_objects(FakeExcelState& s) {
  if (s.rot_cookie == 0) return;
  IRunningObjectTable* table = nullptr;
  if (SUCCEEDED(GetRunningObjectTable(0, &table))) {
    table->Revoke(s.rot_cookie);
    table->Release();
  }
  s.rot_cookie = 0;
}

// An object of the instance; `book` is the workbook it belongs to (-1: the
// application's own, such as a window).
class FakeObject : public FakeDispatch {
 public:
  FakeObject(FakeExcelState& s, int book, std::vector<std::wstring> members)
      : FakeDispatch(std::move(members)), s_(s), book_(book) {
    ++s_.live_objects;
  }
  ~FakeObject() override { --s_.live_objects; }

 protected:
  // Once Excel's process has ended, the proxies answer that the server is
  // unavailable; the objects of a closed workbook still resolve names, but
  // every call raises "object required" (or gives `gone_code` as the result).
  Reply refusal(bool invoking) override {
    if (invoking) ++s_.calls;
    if (s_.excel_gone) return {kServerUnavailable};
    if (!s_.is_open(book_)) return invoking || !s_.gone_raised ? gone() : Reply{};
    if (std::chrono::steady_clock::now() < s_.busy_until) return {s_.busy_code};
    if (s_.busy_calls == 0 || (s_.busy_raised && !invoking)) return {};
    if (s_.busy_calls > 0) --s_.busy_calls;
    if (s_.busy_raised) return {DISP_E_EXCEPTION, s_.busy_code, L""};
    return {s_.busy_code};
  }
  // What a member of an object Excel has let go of answers.
  Reply gone() const {
    if (!s_.gone_raised) return {s_.gone_code};
    return {DISP_E_EXCEPTION, s_.gone_code, L"オブジェクトが必要です。"};
  }
  // Whether `sheet` of this object's workbook has been deleted.
  bool deleted(int sheet) {
    return book_ == 0 && s_.deleted_sheets.count(host().at(sheet).name) > 0;
  }
  void note_pending() {
    if (const auto p = pending_call()) s_.pending_seen.push_back(p->what);
  }
  static Reply fail(const Error& e, SCODE scode = kVbaRuntimeError) {
    return {DISP_E_EXCEPTION, scode, excel::to_wide(e.description())};
  }
  FakeHost& host() { return s_.host_of(book_); }
  std::unique_ptr<Sheet> sheet(int index) { return host().active_workbook()->sheet_at(index + 1); }
  // Every object of an instance answers Application with the same object.
  Reply put_application(VARIANT* result) {
    if (s_.application == nullptr) return {kServerUnavailable};
    s_.application->AddRef();
    set_object(result, s_.application);
    return {};
  }
  FakeExcelState& s_;
  int book_;
};

// A window: a workbook's (`book`), or a Protected View window (-1). Its
// Activate brings it to the front.
class FakeWindow : public FakeObject {
 public:
  explicit FakeWindow(FakeExcelState& s, int book = -1)
      : FakeObject(s, book, {L"Application", L"Activate"}) {}

 protected:
  Reply call(const std::wstring& member, bool, const Args&, VARIANT* result) override {
    if (member == L"Application") return put_application(result);
    if (book_ < 0) {
      s_.protected_view = true;
    } else {
      s_.protected_view = false;
      s_.active_book = book_;
    }
    return {};
  }
};

long to_long(const VARIANT* v) {
  VARIANT out;
  VariantInit(&out);
  if (FAILED(VariantChangeType(&out, const_cast<VARIANT*>(v), 0, VT_I4))) {
    throw std::invalid_argument("not a number");
  }
  return out.lVal;
}

void put_long(VARIANT* result, long n) {
  result->vt = VT_I4;
  result->lVal = n;
}

void put_text(VARIANT* result, const std::string& utf8) {
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocString(excel::to_wide(utf8).c_str());
}

void put_bool(VARIANT* result, bool b) {
  result->vt = VT_BOOL;
  result->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

void put_variant(VARIANT* result, const excel::Variant& v) {
  VariantCopy(result, const_cast<VARIANT*>(v.get()));
}

// What the application stores for an assigned value: Empty blanks the cell,
// which the core writes as "".
CellValue stored(const VARIANT* v) {
  switch (v->vt) {
    case VT_EMPTY:
      return CellValue("");
    case VT_R8:
      return CellValue(v->dblVal);
    case VT_I4:
      return CellValue(double(v->lVal));
    case VT_DATE:
      return CellValue(from_serial(v->date));
    case VT_BSTR:
      return CellValue(excel::to_utf8(v->bstrVal));
    default:
      throw std::invalid_argument("type");
  }
}

class FakeRange : public FakeObject {
 public:
  FakeRange(FakeExcelState& s, int book, int sheet, int row, int col, int rows = 1, int cols = 1)
      : FakeObject(s, book, {L"Value", L"End", L"Row", L"Resize", L"Locked"}),
        sheet_(sheet),
        row_(row),
        col_(col),
        rows_(rows),
        cols_(cols) {}

 protected:
  Reply call(const std::wstring& member, bool put, const Args& args, VARIANT* result) override {
    if (deleted(sheet_)) return gone();
    try {
      if (member == L"Row") return put_long(result, row_), Reply{};
      if (member == L"End") return end(args, result);
      if (member == L"Resize") return resize(args, result);
      if (member == L"Locked") return locked(result);
      note_pending();
      if (put) return assign(args.back());
      if (rows_ == 1 && cols_ == 1) return put_variant(result, value(row_, col_)), Reply{};
      return values(result);
    } catch (const Error& e) {
      return fail(e);
    }
  }

 private:
  excel::Variant raw_or(int row, int col, const CellValue& value) {
    if (book_ != 0) return excel::to_variant(value);
    const auto raw = s_.raw.find({sheet_, row, col});
    return raw != s_.raw.end() ? raw->second : excel::to_variant(value);
  }

  excel::Variant value(int row, int col) { return raw_or(row, col, sheet(sheet_)->get(row, col)); }

  // A block's Value: a 2-D array of VARIANT, rows first, 1-based.
  Reply values(VARIANT* result) {
    const CellBlock block = sheet(sheet_)->get_block(row_, col_, rows_, cols_);
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows_), 1}, {static_cast<ULONG>(cols_), 1}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (int r = 1; r <= rows_; ++r) {
      for (int c = 1; c <= cols_; ++c) {
        const int row = row_ + r - 1, col = col_ + c - 1;
        excel::Variant v = raw_or(row, col, block.at(row, col));
        LONG at[2] = {r, c};
        SafeArrayPutElement(array, at, v.get());
      }
    }
    VariantClear(result);
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = array;
    return {};
  }

  Reply resize(const Args& args, VARIANT* result) {
    if (args.size() != 2) return {DISP_E_BADPARAMCOUNT};
    const long rows = to_long(args[0]), cols = to_long(args[1]);
    if (rows < 1 || cols < 1 || row_ + rows - 1 > host().rows) return {DISP_E_BADINDEX};
    set_object(result, new FakeRange(s_, book_, sheet_, row_, col_, rows, cols));
    return {};
  }

  // True when every cell of the range is locked, False when none is, Null
  // for a mix (Range.Locked).
  Reply locked(VARIANT* result) {
    long long open = 0;
    for (const auto& [row, col] : host().unlocked_cells[host().at(sheet_).name]) {
      if (row >= row_ && row < row_ + rows_ && col >= col_ && col < col_ + cols_) ++open;
    }
    if (open == 0 || open == static_cast<long long>(rows_) * cols_) {
      put_bool(result, open == 0);
    } else {
      result->vt = VT_NULL;
    }
    return {};
  }

  // A value for each cell of the range: one value for a cell, or a 2-D array
  // of the range's shape, each element stored as a value given alone is
  // (Range.Value). An array of another shape is a fault of the caller here
  // (Excel would fill or cut). One Change event for the whole range.
  Reply assign(const VARIANT* v) {
    std::vector<std::vector<CellValue>> rows;
    if (book_ == 0) s_.saved = false;
    try {
      rows = assigned(v);
    } catch (const std::invalid_argument&) {
      return {DISP_E_TYPEMISMATCH};
    }
    if (book_ == 0) {
      const std::string& name = host().at(sheet_).name;
      s_.assignments.push_back(name + "!" + address());
      // Excel runs no event handler while events are off.
      if (s_.enable_events) {
        s_.changes.push_back(name + "!" + address());
        if (s_.single_cell_handlers.count(name) > 0 && rows_ * cols_ > 1) {
          s_.handler_failures.push_back(name + "!" + address());
        }
      }
    }
    int written = 0;
    for (int r = 0; r < rows_; ++r) {
      if (cols_ == 1) {
        sheet(sheet_)->set(row_ + r, col_, rows[r].front());
      } else {
        sheet(sheet_)->set_row(row_ + r, col_, rows[r]);
      }
      written += cols_;
    }
    if (book_ == 0 && s_.close_after_writes > 0) {
      s_.close_after_writes = std::max(0, s_.close_after_writes - written);
      if (s_.close_after_writes == 0) close_workbook(s_);
    }
    return {};
  }

  // The values Range.Value = v stores, row by row; notes each one's type.
  std::vector<std::vector<CellValue>> assigned(const VARIANT* v) {
    std::vector<std::vector<CellValue>> rows(rows_, std::vector<CellValue>(cols_));
    if (v->vt != (VT_ARRAY | VT_VARIANT)) {
      if (rows_ != 1 || cols_ != 1) throw std::invalid_argument("one value for a block");
      rows[0][0] = stored(v);
      if (book_ == 0) s_.put_types[{sheet_, row_, col_}] = v->vt;
      return rows;
    }
    SAFEARRAY* array = v->parray;
    LONG low_row = 0, high_row = -1, low_col = 0, high_col = -1;
    if (array == nullptr || SafeArrayGetDim(array) != 2 ||
        FAILED(SafeArrayGetLBound(array, 1, &low_row)) ||
        FAILED(SafeArrayGetUBound(array, 1, &high_row)) ||
        FAILED(SafeArrayGetLBound(array, 2, &low_col)) ||
        FAILED(SafeArrayGetUBound(array, 2, &high_col)) || high_row - low_row + 1 != rows_ ||
        high_col - low_col + 1 != cols_) {
      throw std::invalid_argument("shape");
    }
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < cols_; ++c) {
        excel::Variant element;
        LONG at[2] = {low_row + r, low_col + c};
        if (FAILED(SafeArrayGetElement(array, at, element.get()))) {
          throw std::invalid_argument("element");
        }
        rows[r][c] = stored(element.get());
        if (book_ == 0) s_.put_types[{sheet_, row_ + r, col_ + c}] = element.type();
      }
    }
    return rows;
  }

  std::string address() const {
    const std::string first = format_address(row_, col_);
    if (rows_ == 1 && cols_ == 1) return first;
    return first + ":" + format_address(row_ + rows_ - 1, col_ + cols_ - 1);
  }

  bool filled(int row) {
    const auto& cells = host().at(sheet_).cells;
    const auto it = cells.find({row, col_});
    return it != cells.end() && !it->second.is_empty();
  }

  // Excel's Ctrl+Up: from a filled cell under a filled one, to the top of that
  // block; otherwise to the nearest filled cell above, or row 1.
  Reply end(const Args& args, VARIANT* result) {
    if (args.size() != 1 || to_long(args[0]) != kXlUp) return {DISP_E_BADPARAMCOUNT};
    int row = row_ - 1;
    if (row >= 1 && filled(row_) && filled(row)) {
      while (row > 1 && filled(row - 1)) --row;
    } else {
      row = 1;
      for (const auto& [at, value] : host().at(sheet_).cells) {
        if (at.second == col_ && at.first < row_ && !value.is_empty())
          row = std::max(row, at.first);
      }
    }
    set_object(result, new FakeRange(s_, book_, sheet_, std::max(row, 1), col_));
    return {};
  }

  int sheet_, row_, col_, rows_, cols_;
};

class FakeCells : public FakeObject {
 public:
  FakeCells(FakeExcelState& s, int book, int sheet)
      : FakeObject(s, book, {L"Item"}), sheet_(sheet) {}

 protected:
  Reply call(const std::wstring&, bool, const Args& args, VARIANT* result) override {
    if (deleted(sheet_)) return gone();
    if (args.size() != 2) return {DISP_E_BADPARAMCOUNT};
    const long row = to_long(args[0]), col = to_long(args[1]);
    if (row < 1 || col < 1 || row > host().rows) return {DISP_E_BADINDEX};
    set_object(result, new FakeRange(s_, book_, sheet_, row, col));
    return {};
  }

 private:
  int sheet_;
};

class FakeRows : public FakeObject {
 public:
  FakeRows(FakeExcelState& s, int book) : FakeObject(s, book, {L"Count"}) {}

 protected:
  Reply call(const std::wstring&, bool, const Args&, VARIANT* result) override {
    return put_long(result, host().rows), Reply{};
  }
};

class FakeSheet : public FakeObject {
 public:
  FakeSheet(FakeExcelState& s, int book, int index)
      : FakeObject(
            s, book,
            {L"Name", L"Cells", L"Rows", L"Activate", L"ProtectContents", L"ProtectionMode"}),
        index_(index) {}

 protected:
  Reply call(const std::wstring& member, bool, const Args&, VARIANT* result) override {
    if (deleted(index_)) return gone();
    const std::string& name = host().at(index_).name;
    if (member == L"Name") return put_text(result, name), Reply{};
    if (member == L"ProtectContents") {
      return put_bool(result, host().protected_sheets.count(name) > 0), Reply{};
    }
    if (member == L"ProtectionMode") {
      return put_bool(result, book_ == 0 && s_.interface_only.count(name) > 0), Reply{};
    }
    if (member == L"Cells") return set_object(result, new FakeCells(s_, book_, index_)), Reply{};
    if (member == L"Rows") return set_object(result, new FakeRows(s_, book_)), Reply{};
    // Activate is documented as a click on the sheet's tab: it makes the
    // sheet its workbook's active one, and brings no workbook to the front.
    try {
      sheet(index_)->activate();
    } catch (const Error& e) {
      return fail(e);
    }
    return {};
  }

 private:
  int index_;
};

class FakeSheets : public FakeObject {
 public:
  FakeSheets(FakeExcelState& s, int book) : FakeObject(s, book, {L"Count", L"Item"}) {}

 protected:
  // A name or position it does not know: DISP_E_BADINDEX, as Excel answers.
  Reply call(const std::wstring& member, bool, const Args& args, VARIANT* result) override {
    if (member == L"Count") return put_long(result, host().sheet_count()), Reply{};
    if (args.size() != 1) return {DISP_E_BADPARAMCOUNT};
    const int index = args[0]->vt == VT_BSTR ? host().index_of(excel::to_utf8(args[0]->bstrVal))
                                             : static_cast<int>(to_long(args[0])) - 1;
    if (index < 0 || index >= host().sheet_count() || deleted(index)) return {DISP_E_BADINDEX};
    set_object(result, new FakeSheet(s_, book_, index));
    return {};
  }
};

class FakeWorkbook : public FakeObject {
 public:
  FakeWorkbook(FakeExcelState& s, int book)
      : FakeObject(s, book,
                   {L"Name", L"Worksheets", L"ActiveSheet", L"Application", L"FullName",
                    L"Activate", L"Saved", L"ReadOnly", L"Save", L"Close", L"WriteReserved"}) {}

 protected:
  Reply call(const std::wstring& member, bool put, const Args& args, VARIANT* result) override {
    const std::wstring& name = s_.name_of(book_);
    if (member == L"Application") return put_application(result);
    if (member == L"Name") return put_text(result, excel::to_utf8(name)), Reply{};
    if (member == L"FullName") return put_text(result, excel::to_utf8(s_.folder + name)), Reply{};
    if (member == L"Worksheets") return set_object(result, new FakeSheets(s_, book_)), Reply{};
    // Workbook.Activate brings the workbook's window to the front, in place
    // of whatever window was there.
    if (member == L"Activate") {
      s_.protected_view = false;
      return s_.active_book = book_, Reply{};
    }
    if (member == L"Saved") {
      if (put) return s_.saved = to_long(args.back()) != 0, Reply{};
      return put_bool(result, book_ != 0 || s_.saved), Reply{};
    }
    if (member == L"ReadOnly") return put_bool(result, book_ == 0 && s_.read_only), Reply{};
    if (member == L"WriteReserved") {
      return put_bool(result, book_ == 0 && !s_.write_password.empty()), Reply{};
    }
    if (member == L"Save") return save();
    if (member == L"Close") return close(args);
    set_object(result, new FakeSheet(s_, book_, host().active_index()));
    return {};
  }

 private:
  Reply save() {
    if (book_ != 0) return {DISP_E_EXCEPTION, kMacroUnavailable, L"保存できません。"};
    if (s_.read_only) return {DISP_E_EXCEPTION, kMacroUnavailable, L"読み取り専用です。"};
    if (s_.during_save) s_.during_save();
    if (s_.save_raises) {
      return {DISP_E_EXCEPTION, s_.save_raises->scode, s_.save_raises->description};
    }
    // Workbook_BeforeSave cancelled it: Save returns normally, and nothing
    // is written.
    if (s_.before_save_cancels) return {};
    if (s_.file_backed) write_file();
    ++s_.saves;
    s_.saved = true;
    return {};
  }

  // Close(SaveChanges): saved first only when asked; the workbook is then
  // gone, and the next one comes to the front.
  Reply close(const Args& args) {
    if (book_ != 0) return {DISP_E_EXCEPTION, kMacroUnavailable, L"閉じられません。"};
    if (!args.empty() && args[0]->vt != VT_ERROR && to_long(args[0]) != 0) {
      if (const Reply r = save(); FAILED(r.hr)) return r;
    }
    close_workbook(s_);
    return {};
  }

  // As Microsoft describes Excel's save of an existing file: the whole
  // workbook into a new file in the same folder, the original deleted, the
  // new one renamed to the original's name.
  void write_file() {
    const std::wstring path = s_.file_path();
    const std::wstring temporary = path.substr(0, path.find_last_of(L'\\') + 1) + L"Cedd4100";
    const std::string bytes = saved_contents(s_.host);
    HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("the fake cannot save");
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    DeleteFileW(path.c_str());
    MoveFileW(temporary.c_str(), path.c_str());
  }
};

// The open workbooks, the portfolio first, and opening a workbook file.
class FakeWorkbooks : public FakeObject {
 public:
  explicit FakeWorkbooks(FakeExcelState& s) : FakeObject(s, -1, {L"Count", L"Item", L"Open"}) {}

 protected:
  Reply call(const std::wstring& member, bool, const Args& args, VARIANT* result) override {
    std::vector<int> open;
    for (int book = 0; book <= static_cast<int>(s_.other_books.size()); ++book) {
      if (s_.is_open(book) && !(book == 0 && s_.host.no_workbook)) open.push_back(book);
    }
    if (member == L"Count") return put_long(result, static_cast<long>(open.size())), Reply{};
    if (member == L"Open") return open_file(args, result);
    if (args.size() != 1) return {DISP_E_BADPARAMCOUNT};
    const long index = to_long(args[0]);
    if (index < 1 || index > static_cast<long>(open.size())) return {DISP_E_BADINDEX};
    set_object(result, new FakeWorkbook(s_, open[static_cast<size_t>(index - 1)]));
    return {};
  }

 private:
  static std::wstring shown(const VARIANT* v) {
    if (v->vt == VT_ERROR) return L"-";
    if (v->vt == VT_BOOL) return v->boolVal != VARIANT_FALSE ? L"True" : L"False";
    if (v->vt == VT_BSTR) return v->bstrVal;
    return std::to_wstring(to_long(v));
  }

  // Workbooks.Open(FileName, UpdateLinks, ReadOnly, Format, Password,
  // WriteResPassword, IgnoreReadOnlyRecommended, Origin, Delimiter,
  // Editable, Notify, Converter, AddToMru): the arguments that matter here
  // are recorded by name.
  Reply open_file(const Args& args, VARIANT* result) {
    if (args.empty() || args[0]->vt != VT_BSTR) return {DISP_E_TYPEMISMATCH};
    const std::pair<size_t, const wchar_t*> named[] = {{1, L"UpdateLinks"},
                                                       {2, L"ReadOnly"},
                                                       {6, L"IgnoreReadOnlyRecommended"},
                                                       {10, L"Notify"},
                                                       {12, L"AddToMru"}};
    std::wstring line = args[0]->bstrVal;
    for (const auto& [at, name] : named) {
      line += L" " + std::wstring(name) + L"=" + (given(args, at) ? shown(args[at]) : L"-");
    }
    // The passwords are not shown, only whether they were given.
    for (const auto& [at, name] : {std::pair{size_t{4}, L"Password"}, {5, L"WriteResPassword"}}) {
      line += L" " + std::wstring(name) + (given(args, at) ? L"=(given)" : L"=-");
    }
    s_.opened.push_back(line);
    if (!wait_until(std::chrono::steady_clock::now() + s_.open_takes)) return {kServerUnavailable};
    const std::wstring path = s_.folder + s_.book_name;
    if (_wcsicmp(args[0]->bstrVal, path.c_str()) != 0) {
      return {DISP_E_EXCEPTION, kMacroUnavailable,
              L"'" + std::wstring(args[0]->bstrVal) + L"' が見つかりません。"};
    }
    // "If you don't specify a password, and the workbook requires one, the
    // user is prompted for the password."
    if (!s_.open_password.empty()) {
      if (!given(args, 4)) return asked(L"パスワード");
      if (args[4]->vt != VT_BSTR || s_.open_password != args[4]->bstrVal) {
        return {DISP_E_EXCEPTION, kMacroUnavailable, L"入力したパスワードが間違っています。"};
      }
    }
    if (!s_.write_password.empty()) {
      if (!given(args, 5)) return asked(L"書き込みパスワード");
      if (args[5]->vt != VT_BSTR || s_.write_password != args[5]->bstrVal) {
        return {DISP_E_EXCEPTION, kMacroUnavailable, L"入力したパスワードが間違っています。"};
      }
    }
    if (s_.file_backed && in_use_elsewhere(s_.file_path())) {
      if (given(args, 10) && to_long(args[10]) == 0) {
        return {DISP_E_EXCEPTION, kMacroUnavailable,
                L"'" + s_.book_name + L"' は編集のためロックされています。"};
      }
      return asked(L"使用中のファイル（通知）");
    }
    if (s_.has_links && !given(args, 1) && s_.ask_to_update_links) return asked(L"リンクの更新");
    s_.closed = false;
    s_.saved = true;
    s_.read_only = s_.open_read_only;
    s_.active_book = 0;
    enter_in_running_objects();
    set_object(result, new FakeWorkbook(s_, 0));
    return {};
  }

  // An argument in its place, not left out (Missing comes as
  // DISP_E_PARAMNOTFOUND).
  static bool given(const Args& args, size_t at) {
    return at < args.size() &&
           !(args[at]->vt == VT_ERROR && args[at]->scode == DISP_E_PARAMNOTFOUND);
  }

  // Serves this thread's messages until `until`; false once the process has
  // been ended meanwhile.
  bool wait_until(std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until && !s_.killed) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(5);
    }
    return !s_.killed;
  }

  // A question nobody sees: the call waits until the process is ended.
  Reply asked(const std::wstring& question) {
    s_.prompts.push_back(question);
    wait_until(std::chrono::steady_clock::time_point::max());
    return {kServerUnavailable};
  }

  // The file is open in another program, which keeps others from writing
  // it (another Excel, here or on another computer).
  static bool in_use_elsewhere(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
  }

  void enter_in_running_objects() {
    if (!s_.file_backed || s_.rot_cookie != 0) return;
    IRunningObjectTable* table = nullptr;
    IMoniker* moniker = nullptr;
    if (SUCCEEDED(GetRunningObjectTable(0, &table)) &&
        SUCCEEDED(CreateFileMoniker(s_.file_path().c_str(), &moniker))) {
      auto* workbook = new FakeWorkbook(s_, 0);
      DWORD cookie = 0;
      if (SUCCEEDED(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, workbook, moniker, &cookie))) {
        s_.rot_cookie = cookie;
      }
      workbook->Release();
    }
    if (moniker != nullptr) moniker->Release();
    if (table != nullptr) table->Release();
  }
};

class FakeApplication : public FakeObject {
 public:
  explicit FakeApplication(FakeExcelState& s)
      : FakeObject(s, -1,
                   {L"ActiveWorkbook", L"Run", L"ActiveProtectedViewWindow", L"Application",
                    L"Name", L"Workbooks", L"Visible", L"DisplayAlerts", L"ScreenUpdating",
                    L"AskToUpdateLinks", L"AutomationSecurity", L"Quit", L"Hwnd", L"ActiveWindow",
                    L"UserControl", L"EnableEvents"}) {}
  ~FakeApplication() override {
    if (s_.application == this) s_.application = nullptr;
  }

 protected:
  Reply call(const std::wstring& member, bool put, const Args& args, VARIANT* result) override {
    if (member == L"Application") return put_application(result);
    if (member == L"Name") return put_text(result, "Microsoft Excel"), Reply{};
    if (put) return assign(member, args.back());
    if (member == L"Visible") return put_bool(result, s_.visible), Reply{};
    if (member == L"DisplayAlerts") return put_bool(result, s_.display_alerts), Reply{};
    if (member == L"UserControl") return put_bool(result, s_.user_control), Reply{};
    if (member == L"EnableEvents") return put_bool(result, s_.enable_events), Reply{};
    if (member == L"AskToUpdateLinks") return put_bool(result, s_.ask_to_update_links), Reply{};
    if (member == L"Hwnd") {
      return put_long(result, static_cast<long>(reinterpret_cast<LONG_PTR>(s_.main_window))),
             Reply{};
    }
    if (member == L"Workbooks") return set_object(result, new FakeWorkbooks(s_)), Reply{};
    // Quit closes the instance's workbooks (without asking once
    // DisplayAlerts is False), and the process then ends.
    if (member == L"Quit") {
      if (!s_.quit_ignored) {
        s_.quit = true;
        leave_running_objects(s_);
      }
      return {};
    }
    if (member == L"ActiveWindow") {
      const int book = s_.active_book;
      const bool none = s_.host.no_workbook || s_.protected_view || book < 0 ||
                        book > static_cast<int>(s_.other_books.size()) || !s_.is_open(book);
      set_object(result, none ? nullptr : new FakeWindow(s_, book));
      return {};
    }
    if (member == L"ActiveWorkbook") {
      // Nothing when no workbook is open, and while the active window is a
      // Protected View window.
      const int book = s_.active_book;
      const bool none = s_.host.no_workbook || s_.protected_view || book < 0 ||
                        book > static_cast<int>(s_.other_books.size()) || !s_.is_open(book);
      set_object(result, none ? nullptr : new FakeWorkbook(s_, book));
      return {};
    }
    if (member == L"ActiveProtectedViewWindow") {
      set_object(result, s_.protected_view ? new FakeWindow(s_) : nullptr);
      return {};
    }
    note_pending();
    return run(args);
  }

 private:
  // Application properties the program assigns: recorded as "Name=Value".
  Reply assign(const std::wstring& member, const VARIANT* v) {
    std::wstring value;
    if (v->vt == VT_BOOL) {
      value = v->boolVal != VARIANT_FALSE ? L"True" : L"False";
      const bool on = v->boolVal != VARIANT_FALSE;
      // A visible instance is the user's (UserControl).
      if (member == L"Visible") s_.visible = on, s_.user_control = s_.user_control || on;
      if (member == L"UserControl") s_.user_control = on;
      if (member == L"DisplayAlerts") s_.display_alerts = on;
      if (member == L"EnableEvents") s_.enable_events = on;
      if (member == L"AskToUpdateLinks") s_.ask_to_update_links = on;
    } else {
      value = std::to_wstring(to_long(v));
    }
    s_.application_puts.push_back(member + L"=" + value);
    return {};
  }

  // 'Book''s name.xlsm'!macro runs the macro of that open workbook.
  Reply run(const Args& args) {
    if (args.empty() || args[0]->vt != VT_BSTR) return {DISP_E_TYPEMISMATCH};
    const std::wstring given = args[0]->bstrVal;
    s_.run_names.push_back(given);
    std::vector<VARTYPE> types;
    for (size_t i = 1; i < args.size(); ++i) types.push_back(args[i]->vt);
    s_.run_arg_types.push_back(types);
    for (int book = 0; book <= static_cast<int>(s_.other_books.size()); ++book) {
      std::wstring quoted;  // an apostrophe in a workbook reference is doubled
      for (wchar_t c : s_.name_of(book)) quoted += c == L'\'' ? L"''" : std::wstring(1, c);
      const std::wstring prefix = L"'" + quoted + L"'!";
      if (!s_.is_open(book) || !given.starts_with(prefix)) continue;
      const std::string name = excel::to_utf8(given.substr(prefix.size()));
      FakeHost& host = s_.host_of(book);
      if (book != s_.active_book || s_.protected_view) s_.runs_behind.push_back(given);
      if (book == 0) s_.saved = false;
      try {
        auto workbook = host.active_workbook();
        if (args.size() == 1)
          workbook->run_macro(name);
        else
          workbook->run_macro(name, from_serial(args[1]->date));
      } catch (const Error& e) {
        return fail(e, host.missing_macros.count(name) ? kMacroUnavailable : kVbaRuntimeError);
      }
      if (book == 0) {
        const auto events = s_.event_macros.find(excel::to_wide(name));
        if (events != s_.event_macros.end()) s_.enable_events = events->second;
      }
      return {};
    }
    return {DISP_E_EXCEPTION, kMacroUnavailable, L"マクロ '" + given + L"' を実行できません。"};
  }
};

// The workbook window answers the native object model request with its
// Window object, as an Office window does.
LRESULT CALLBACK workbook_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* window = reinterpret_cast<FakeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_GETOBJECT && static_cast<LONG>(lp) == OBJID_NATIVEOM && window != nullptr) {
    return LresultFromObject(IID_IDispatch, wp, window);
  }
  if (msg == WM_NCDESTROY && window != nullptr) window->Release();
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void register_window_classes() {
  static const bool registered = [] {
    for (const wchar_t* name : {L"XLMAIN", L"XLDESK", L"EXCEL7"}) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = std::wstring(name) == L"EXCEL7" ? workbook_window_proc : DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = name;
      RegisterClassExW(&wc);
    }
    return true;
  }();
  (void)registered;
}

// `reachable` false: the workbook window answers no request for its object.
HWND make_main_window(FakeExcelState& state, bool visible, bool reachable) {
  register_window_classes();
  const HINSTANCE self = GetModuleHandleW(nullptr);
  HWND main = CreateWindowExW(0, L"XLMAIN", state.book_name.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 400,
                              300, nullptr, nullptr, self, nullptr);
  HWND desk = CreateWindowExW(0, L"XLDESK", L"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, main,
                              nullptr, self, nullptr);
  HWND workbook = CreateWindowExW(0, L"EXCEL7", state.book_name.c_str(), WS_CHILD | WS_VISIBLE, 0,
                                  0, 400, 300, desk, nullptr, self, nullptr);
  if (main == nullptr || desk == nullptr || workbook == nullptr) {
    throw std::runtime_error("cannot create the fake's windows");
  }
  if (reachable) {
    SetWindowLongPtrW(workbook, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new FakeWindow(state)));
  }
  if (visible) {
    ShowWindow(main, SW_SHOW);
    SetForegroundWindow(main);
  }
  return main;
}

// An instance started through the class: its own state, invisible, with no
// workbook until Open, and a hidden main window for its Hwnd.
class FakeClassFactory : public IClassFactory {
 public:
  FakeClassFactory(FakeExcelStarter& starter, FakeHost& contents, std::wstring path)
      : starter_(starter), contents_(contents), path_(std::move(path)) {}
  virtual ~FakeClassFactory() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto& state = *starter_.started.emplace_back(std::make_unique<FakeExcelState>(contents_));
    const auto slash = path_.find_last_of(L'\\');
    state.folder = path_.substr(0, slash + 1);
    state.book_name = path_.substr(slash + 1);
    state.visible = false;
    state.user_control = false;
    state.closed = true;
    state.active_book = -1;
    state.file_backed = true;
    if (starter_.prepare) starter_.prepare(state);
    state.main_window = make_main_window(state, false, false);
    auto* application = new FakeApplication(state);
    state.application = application;
    const HRESULT hr = application->QueryInterface(iid, out);
    application->Release();
    return hr;
  }

 private:
  LONG refs_ = 1;
  FakeExcelStarter& starter_;
  FakeHost& contents_;
  std::wstring path_;
};

// A started instance's process, which is this test's own: it "ends" once
// Quit was called and nothing holds any of its objects, as Excel's does, and
// ending it from outside only marks it so.
class FakeProcess : public excel::InstanceProcess {
 public:
  explicit FakeProcess(FakeExcelState& s) : s_(s) {}
  bool wait_for_exit(std::chrono::milliseconds wait) override {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!ended()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      Sleep(5);
    }
    return true;
  }
  // Its entries in the running object table go with it.
  void terminate() override {
    s_.killed = true;
    s_.excel_gone = true;
    leave_running_objects(s_);
  }

 private:
  bool ended() const { return s_.killed || (s_.quit && s_.live_objects == 0); }
  FakeExcelState& s_;
};

}  // namespace

std::string saved_contents(FakeHost& host) {
  std::string text;
  for (int i = 0; i < host.sheet_count(); ++i) {
    const auto& sheet = host.at(i);
    for (const auto& [at, value] : sheet.cells) {
      if (value.is_empty()) continue;
      text +=
          sheet.name + "!" + format_address(at.first, at.second) + "=" + value.to_display() + "\n";
    }
  }
  return text;
}

FakeExcelStarter::FakeExcelStarter(FakeHost& contents, std::wstring path)
    : contents_(contents), path_(std::move(path)) {
  CLSID clsid{};
  CLSIDFromString(kFakeExcelClsid, &clsid);
  auto* factory = new FakeClassFactory(*this, contents_, path_);
  factory_ = factory;
  if (FAILED(CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie_))) {
    throw std::runtime_error("CoRegisterClassObject failed");
  }
}

FakeExcelStarter::~FakeExcelStarter() {
  CoRevokeClassObject(cookie_);
  static_cast<FakeClassFactory*>(factory_)->Release();
  for (const auto& state : started) {
    leave_running_objects(*state);
    if (state->main_window != nullptr) DestroyWindow(static_cast<HWND>(state->main_window));
  }
}

excel::FileOptions FakeExcelStarter::options() {
  excel::FileOptions o;
  o.application = kFakeExcelClsid;
  o.process_of = [this](HWND window) -> std::unique_ptr<excel::InstanceProcess> {
    for (const auto& state : started) {
      if (state->main_window == window) return std::make_unique<FakeProcess>(*state);
    }
    return nullptr;
  };
  o.busy_pause = std::chrono::milliseconds(1);
  o.busy_instance = std::chrono::milliseconds(200);
  o.quit_wait = std::chrono::milliseconds(300);
  return o;
}

FakeHost& FakeExcelState::host_of(int book) const {
  return book <= 0 ? host : *other_books.at(static_cast<size_t>(book - 1)).host;
}

const std::wstring& FakeExcelState::name_of(int book) const {
  return book <= 0 ? book_name : other_books.at(static_cast<size_t>(book - 1)).name;
}

void close_workbook(FakeExcelState& s) {
  s.closed = true;
  if (s.active_book == 0) s.active_book = s.other_books.empty() ? -1 : 1;
  leave_running_objects(s);
}

void user_opens_the_file(FakeExcelState& s) {
  s.visible = true;
  s.user_control = true;
  s.active_book = 0;
  s.protected_view = false;
  if (s.main_window != nullptr) ShowWindow(static_cast<HWND>(s.main_window), SW_SHOW);
}

RegisteredFakeExcel::RegisteredFakeExcel(FakeExcelState& state, FakePresence presence)
    : state_(state) {
  state.application = new FakeApplication(state);
  if (presence.class_entry) {
    CLSID clsid{};
    CLSIDFromString(kFakeExcelClsid, &clsid);
    // A second instance is entered too, but the class then finds the first.
    if (FAILED(
            RegisterActiveObject(state.application, clsid, ACTIVEOBJECT_STRONG, &class_cookie_))) {
      throw std::runtime_error("RegisterActiveObject failed");
    }
  }
  if (presence.workbook_file) {
    IRunningObjectTable* table = nullptr;
    IMoniker* file = nullptr;
    auto* workbook = new FakeWorkbook(state, 0);
    const std::wstring path = state.folder + state.book_name;
    if (FAILED(GetRunningObjectTable(0, &table)) ||
        FAILED(CreateFileMoniker(path.c_str(), &file)) ||
        FAILED(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, workbook, file, &file_cookie_))) {
      throw std::runtime_error("cannot enter the workbook in the running object table");
    }
    workbook->Release();
    file->Release();
    table->Release();
  }
  using Window = FakePresence::Window;
  // A hidden main window: an instance nobody sees, started by a program.
  if (presence.window == Window::kHidden) {
    state.visible = false;
    state.user_control = false;
  }
  if (presence.window != Window::kNone) {
    main_window_ = make_main_window(state, presence.window != Window::kHidden,
                                    presence.window != Window::kUnreachable);
    state.main_window = main_window_;
  }
}

RegisteredFakeExcel::~RegisteredFakeExcel() {
  if (main_window_ != nullptr) DestroyWindow(static_cast<HWND>(main_window_));
  state_.main_window = nullptr;
  if (class_cookie_ != 0) RevokeActiveObject(class_cookie_, nullptr);
  if (file_cookie_ != 0) {
    IRunningObjectTable* table = nullptr;
    if (SUCCEEDED(GetRunningObjectTable(0, &table))) {
      table->Revoke(file_cookie_);
      table->Release();
    }
  }
  if (state_.application != nullptr) state_.application->Release();
  state_.application = nullptr;
}

}  // namespace marrowfen::testing
