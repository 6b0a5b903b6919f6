// A stand-in for the spreadsheet application's automation interface, over the
// in-memory FakeHost: Application (ActiveWorkbook, Run), Workbook (Name,
// Worksheets, ActiveSheet), Worksheets (Count, Item), Worksheet (Name, Cells,
// Rows, Activate), Range (Value, End, Row). It is entered in the running object
// table under a test CLSID, so the host attaches to it as to the real thing.
#pragma once

#include <objbase.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fakes/fake_host.h"
#include "host/excel/variant.h"

namespace marrowfen::testing {

// Nobody registers this one; attaching to it finds nothing running.
inline constexpr wchar_t kAbsentClsid[] = L"{0B4D3F6C-2A61-4E1F-9C37-1E55A0D2B9F4}";
inline constexpr wchar_t kFakeExcelClsid[] = L"{6F1C2E8A-3B7D-4C59-9A1E-5D2B7F0C8E41}";

struct FakeExcelState {
  explicit FakeExcelState(FakeHost& h) : host(h) {}

  FakeHost& host;
  std::wstring book_name = L"Pellucine.xlsm";
  // Cells whose value has a type the core's cell values cannot express
  // (currency, error values, TRUE/FALSE); they win over the host's cells.
  std::map<std::tuple<int, int, int>, excel::Variant> raw;  // sheet index, row, column
  // Calls still to be rejected as busy; -1 rejects every call.
  int busy_calls = 0;
  // What Run received: the macro as given and the type of each argument after it.
  std::vector<std::wstring> run_names;
  std::vector<std::vector<VARTYPE>> run_arg_types;
  // The type each Value assignment carried, by sheet index, row and column.
  std::map<std::tuple<int, int, int>, VARTYPE> put_types;
};

// Registers the application object while it lives.
class RegisteredFakeExcel {
 public:
  explicit RegisteredFakeExcel(FakeExcelState& state);
  RegisteredFakeExcel(const RegisteredFakeExcel&) = delete;
  RegisteredFakeExcel& operator=(const RegisteredFakeExcel&) = delete;
  ~RegisteredFakeExcel();

 private:
  DWORD cookie_ = 0;
};

}  // namespace marrowfen::testing
