#include "fake_excel.h"

#include <oleauto.h>

#include <stdexcept>

#include "base/error.h"
#include "fake_dispatch.h"
#include "host/excel/cell_variant.h"
#include "host/excel/text.h"

namespace marrowfen::testing {

namespace {

using Args = std::vector<VARIANT*>;

constexpr SCODE kMacroUnavailable = static_cast<SCODE>(0x800A03ECL);
constexpr SCODE kVbaRuntimeError = static_cast<SCODE>(0x800A9C68L);
constexpr long kXlUp = -4162;

class FakeObject : public FakeDispatch {
 public:
  FakeObject(FakeExcelState& s, std::vector<std::wstring> members)
      : FakeDispatch(std::move(members)), s_(s) {}

 protected:
  bool busy() override {
    if (s_.busy_calls == 0) return false;
    if (s_.busy_calls > 0) --s_.busy_calls;
    return true;
  }
  static Reply fail(const Error& e, SCODE scode = kVbaRuntimeError) {
    return {DISP_E_EXCEPTION, scode, excel::to_wide(e.description())};
  }
  std::unique_ptr<Sheet> sheet(int index) { return s_.host.active_workbook()->sheet_at(index + 1); }
  FakeExcelState& s_;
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
  FakeRange(FakeExcelState& s, int sheet, int row, int col)
      : FakeObject(s, {L"Value", L"End", L"Row"}), sheet_(sheet), row_(row), col_(col) {}

 protected:
  Reply call(const std::wstring& member, bool put, const Args& args, VARIANT* result) override {
    try {
      if (member == L"Row") return put_long(result, row_), Reply{};
      if (member == L"End") return end(args, result);
      if (put) return assign(args.back());
      const auto raw = s_.raw.find({sheet_, row_, col_});
      if (raw != s_.raw.end()) return put_variant(result, raw->second), Reply{};
      const excel::Variant v = excel::to_variant(sheet(sheet_)->get(row_, col_));
      return put_variant(result, v), Reply{};
    } catch (const Error& e) {
      return fail(e);
    }
  }

 private:
  Reply assign(const VARIANT* v) {
    s_.put_types[{sheet_, row_, col_}] = v->vt;
    try {
      sheet(sheet_)->set(row_, col_, stored(v));
    } catch (const std::invalid_argument&) {
      return {DISP_E_TYPEMISMATCH};
    }
    return {};
  }

  bool filled(int row) {
    const auto& cells = s_.host.at(sheet_).cells;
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
      for (const auto& [at, value] : s_.host.at(sheet_).cells) {
        if (at.second == col_ && at.first < row_ && !value.is_empty())
          row = std::max(row, at.first);
      }
    }
    set_object(result, new FakeRange(s_, sheet_, std::max(row, 1), col_));
    return {};
  }

  int sheet_, row_, col_;
};

class FakeCells : public FakeObject {
 public:
  FakeCells(FakeExcelState& s, int sheet) : FakeObject(s, {L"Item"}), sheet_(sheet) {}

 protected:
  Reply call(const std::wstring&, bool, const Args& args, VARIANT* result) override {
    if (args.size() != 2) return {DISP_E_BADPARAMCOUNT};
    const long row = to_long(args[0]), col = to_long(args[1]);
    if (row < 1 || col < 1 || row > s_.host.rows) return {DISP_E_BADINDEX};
    set_object(result, new FakeRange(s_, sheet_, row, col));
    return {};
  }

 private:
  int sheet_;
};

class FakeRows : public FakeObject {
 public:
  explicit FakeRows(FakeExcelState& s) : FakeObject(s, {L"Count"}) {}

 protected:
  Reply call(const std::wstring&, bool, const Args&, VARIANT* result) override {
    return put_long(result, s_.host.rows), Reply{};
  }
};

class FakeSheet : public FakeObject {
 public:
  FakeSheet(FakeExcelState& s, int index)
      : FakeObject(s, {L"Name", L"Cells", L"Rows", L"Activate"}), index_(index) {}

 protected:
  Reply call(const std::wstring& member, bool, const Args&, VARIANT* result) override {
    if (member == L"Name") return put_text(result, s_.host.at(index_).name), Reply{};
    if (member == L"Cells") return set_object(result, new FakeCells(s_, index_)), Reply{};
    if (member == L"Rows") return set_object(result, new FakeRows(s_)), Reply{};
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
  explicit FakeSheets(FakeExcelState& s) : FakeObject(s, {L"Count", L"Item"}) {}

 protected:
  Reply call(const std::wstring& member, bool, const Args& args, VARIANT* result) override {
    if (member == L"Count") return put_long(result, s_.host.sheet_count()), Reply{};
    if (args.size() != 1) return {DISP_E_BADPARAMCOUNT};
    const int index = args[0]->vt == VT_BSTR ? s_.host.index_of(excel::to_utf8(args[0]->bstrVal))
                                             : static_cast<int>(to_long(args[0])) - 1;
    if (index < 0 || index >= s_.host.sheet_count()) return {DISP_E_BADINDEX};
    set_object(result, new FakeSheet(s_, index));
    return {};
  }
};

class FakeWorkbook : public FakeObject {
 public:
  explicit FakeWorkbook(FakeExcelState& s)
      : FakeObject(s, {L"Name", L"Worksheets", L"ActiveSheet"}) {}

 protected:
  Reply call(const std::wstring& member, bool, const Args&, VARIANT* result) override {
    if (member == L"Name") return put_text(result, excel::to_utf8(s_.book_name)), Reply{};
    if (member == L"Worksheets") return set_object(result, new FakeSheets(s_)), Reply{};
    set_object(result, new FakeSheet(s_, s_.host.active_index()));
    return {};
  }
};

class FakeApplication : public FakeObject {
 public:
  explicit FakeApplication(FakeExcelState& s) : FakeObject(s, {L"ActiveWorkbook", L"Run"}) {}

 protected:
  Reply call(const std::wstring& member, bool, const Args& args, VARIANT* result) override {
    if (member == L"ActiveWorkbook") {
      // Excel answers Nothing when no workbook is open.
      set_object(result, s_.host.no_workbook ? nullptr : new FakeWorkbook(s_));
      return {};
    }
    return run(args);
  }

 private:
  Reply run(const Args& args) {
    if (args.empty() || args[0]->vt != VT_BSTR) return {DISP_E_TYPEMISMATCH};
    const std::wstring given = args[0]->bstrVal;
    s_.run_names.push_back(given);
    std::vector<VARTYPE> types;
    for (size_t i = 1; i < args.size(); ++i) types.push_back(args[i]->vt);
    s_.run_arg_types.push_back(types);
    std::wstring quoted;  // an apostrophe in a workbook reference is doubled
    for (wchar_t c : s_.book_name) quoted += c == L'\'' ? L"''" : std::wstring(1, c);
    const std::wstring prefix = L"'" + quoted + L"'!";
    if (!given.starts_with(prefix)) {
      return {DISP_E_EXCEPTION, kMacroUnavailable, L"マクロ '" + given + L"' を実行できません。"};
    }
    const std::string name = excel::to_utf8(given.substr(prefix.size()));
    try {
      auto book = s_.host.active_workbook();
      if (args.size() == 1)
        book->run_macro(name);
      else
        book->run_macro(name, from_serial(args[1]->date));
    } catch (const Error& e) {
      return fail(e, s_.host.missing_macros.count(name) ? kMacroUnavailable : kVbaRuntimeError);
    }
    return {};
  }
};

}  // namespace

RegisteredFakeExcel::RegisteredFakeExcel(FakeExcelState& state) {
  CLSID clsid{};
  CLSIDFromString(kFakeExcelClsid, &clsid);
  auto* app = new FakeApplication(state);
  const HRESULT hr = RegisterActiveObject(app, clsid, ACTIVEOBJECT_STRONG, &cookie_);
  app->Release();
  if (FAILED(hr)) throw std::runtime_error("RegisterActiveObject failed");
}

RegisteredFakeExcel::~RegisteredFakeExcel() { RevokeActiveObject(cookie_, nullptr); }

}  // namespace marrowfen::testing
