// A stand-in for the spreadsheet application's automation interface, over the
// in-memory FakeHost: Application (ActiveWorkbook, ActiveProtectedViewWindow,
// Run), Workbook (Name, Worksheets, ActiveSheet), Worksheets (Count, Item),
// Worksheet (Name, Cells, Rows, Activate, ProtectContents), Range (Value of one
// cell or of a block, Resize, End, Row), and a workbook window's Window. An
// instance can be found the ways Excel's can: entered in the running object
// table under a test CLSID, its workbook entered there under a file name, and
// a main window (XLMAIN > XLDESK > EXCEL7) whose workbook window answers
// WM_GETOBJECT for OBJID_NATIVEOM with its Window object.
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

inline constexpr HRESULT kVbaIgnore = static_cast<HRESULT>(0x800AC472L);

class FakeDispatch;

// One running instance of the application.
struct FakeExcelState {
  explicit FakeExcelState(FakeHost& h) : host(h) {}

  FakeHost& host;
  std::wstring book_name = L"Pellucine.xlsm";
  // Cells whose value has a type the core's cell values cannot express
  // (currency, error values, TRUE/FALSE); they win over the host's cells.
  std::map<std::tuple<int, int, int>, excel::Variant> raw;  // sheet index, row, column
  // Calls still to be refused as busy, with `busy_code` as the call's result
  // (RPC_E_CALL_REJECTED, or VBA_E_IGNORE as Excel gives it); -1 refuses
  // every call. With `busy_raised`, VBA_E_IGNORE comes as the code of a
  // raised exception instead.
  int busy_calls = 0;
  HRESULT busy_code = RPC_E_CALL_REJECTED;
  bool busy_raised = false;
  // The workbook is open in Protected View: ActiveWorkbook is Nothing and
  // ActiveProtectedViewWindow a window.
  bool protected_view = false;
  // What Run received: the macro as given and the type of each argument after it.
  std::vector<std::wstring> run_names;
  std::vector<std::vector<VARTYPE>> run_arg_types;
  // The type each Value assignment carried, by sheet index, row and column.
  std::map<std::tuple<int, int, int>, VARTYPE> put_types;
  // Calls answered (refusals included), and what pending_call() said while
  // each Run and Value call was being answered.
  int calls = 0;
  std::vector<std::string> pending_seen;
  // The Application object, while an instance is registered.
  FakeDispatch* application = nullptr;
};

// Where the instance can be found.
struct FakePresence {
  enum class Window { kNone, kVisible, kHidden };
  bool class_entry = true;     // in the running object table under kFakeExcelClsid
  bool workbook_file = false;  // its workbook in the table under a file name
  Window window = Window::kNone;
};

// Makes the instance findable while it lives.
class RegisteredFakeExcel {
 public:
  explicit RegisteredFakeExcel(FakeExcelState& state, FakePresence presence = {});
  RegisteredFakeExcel(const RegisteredFakeExcel&) = delete;
  RegisteredFakeExcel& operator=(const RegisteredFakeExcel&) = delete;
  ~RegisteredFakeExcel();

 private:
  FakeExcelState& state_;
  DWORD class_cookie_ = 0;
  DWORD file_cookie_ = 0;
  void* main_window_ = nullptr;  // HWND
};

}  // namespace marrowfen::testing
