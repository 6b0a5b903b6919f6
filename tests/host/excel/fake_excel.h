// A stand-in for the spreadsheet application's automation interface, over the
// in-memory FakeHost: Application (ActiveWorkbook, ActiveProtectedViewWindow,
// Run, Name, Workbooks and Open, Visible, UserControl, DisplayAlerts,
// EnableEvents, Quit), Workbook (Name, FullName, Worksheets, ActiveSheet,
// Activate, Saved, ReadOnly, Save, Close),
// Worksheets (Count, Item), Worksheet (Name, Cells, Rows, Activate,
// ProtectContents, ProtectionMode), Range (Value of one cell or of a block,
// Locked, Resize, End, Row), and a workbook window's Window. An instance can
// be found the ways Excel's can: entered in the running object table under a
// test CLSID, its workbook entered there under a file name, and a main window
// (XLMAIN > XLDESK > EXCEL7) whose workbook window answers WM_GETOBJECT for
// OBJID_NATIVEOM with its Window object.
//
// It answers as Microsoft's documentation and the public reports collected in
// the project's notes say: see each member. What only a real Excel can
// confirm is listed in docs/windows.md.
#pragma once

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fakes/fake_host.h"
#include "host/excel/excel_workbook_file.h"
#include "host/excel/variant.h"

namespace marrowfen::testing {

// Nobody registers this one; attaching to it finds nothing running.
inline constexpr wchar_t kAbsentClsid[] = L"{0B4D3F6C-2A61-4E1F-9C37-1E55A0D2B9F4}";
inline constexpr wchar_t kFakeExcelClsid[] = L"{6F1C2E8A-3B7D-4C59-9A1E-5D2B7F0C8E41}";

inline constexpr HRESULT kVbaIgnore = static_cast<HRESULT>(0x800AC472L);
// What Excel raises for a member of an object whose workbook has been closed
// (VBA's "object required"; public reports).
inline constexpr HRESULT kObjectRequired = static_cast<HRESULT>(0x800A01A8L);
// What every call answers once the application's process has ended.
inline constexpr HRESULT kServerUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);

class FakeDispatch;

// Another workbook open in the same instance, such as last year's copy.
struct OtherBook {
  FakeHost* host;
  std::wstring name;
  bool open = true;  // false once the user has closed it
};

// One running instance of the application.
struct FakeExcelState {
  explicit FakeExcelState(FakeHost& h) : host(h) {}
  FakeExcelState(const FakeExcelState&) = delete;
  FakeExcelState& operator=(const FakeExcelState&) = delete;

  // The portfolio workbook: workbook 0 of the instance.
  FakeHost& host;
  std::wstring book_name = L"Pellucine.xlsm";
  std::wstring folder = L"C:\\Users\\fake\\Documents\\";
  // Workbooks 1, 2, ... in the order opened, and the one in front.
  std::vector<OtherBook> other_books;
  int active_book = 0;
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
  // Every call is refused as busy until then, as while the user types in a cell.
  std::chrono::steady_clock::time_point busy_until{};
  // The workbook is open in Protected View: ActiveWorkbook is Nothing and
  // ActiveProtectedViewWindow a window.
  bool protected_view = false;

  // The host's protected sheets answer ProtectContents, and its unlocked
  // cells Range.Locked; these are protected for the user interface only
  // (ProtectionMode).
  std::set<std::string> interface_only;

  // The portfolio workbook has been closed: Excel answers every member of
  // its objects with `gone_code` (raised as an exception's code, or as the
  // call's result without `gone_raised`), and ActiveWorkbook is the next open
  // workbook, or Nothing. `close_after_writes` closes it after that many more
  // cell writes (-1: never).
  bool closed = false;
  HRESULT gone_code = kObjectRequired;
  bool gone_raised = true;
  int close_after_writes = -1;
  // Excel's process has ended: every object answers kServerUnavailable.
  std::atomic<bool> excel_gone{false};
  // Sheets of the portfolio the user deleted: their objects answer as those
  // of a closed workbook do, and Worksheets no longer has them.
  std::set<std::string> deleted_sheets;

  // What Run received: the macro as given and the type of each argument after it.
  std::vector<std::wstring> run_names;
  std::vector<std::vector<VARTYPE>> run_arg_types;
  // The type each Value assignment carried, by sheet index, row and column
  // (for an array, each element's).
  std::map<std::tuple<int, int, int>, VARTYPE> put_types;
  // Every Value assignment on the portfolio, as "保有株管理!C5:F5", and the
  // sheet Change events that ran: one per assignment, naming the whole range
  // assigned, as Excel runs Worksheet_Change once with the range as its
  // Target, and none while events are off.
  std::vector<std::string> assignments;
  std::vector<std::string> changes;
  // Calls answered (refusals included), and what pending_call() said while
  // each Run and Value call was being answered.
  int calls = 0;
  std::vector<std::string> pending_seen;
  // The Application object, while anything holds it.
  FakeDispatch* application = nullptr;

  // The instance as a program sees it: on screen or not (Application.Visible;
  // an instance started through its class starts invisible), whether the
  // user has it (UserControl: true when it is visible or the user started
  // it), its main window (Hwnd), and DisplayAlerts, which stays as a program
  // in another process sets it ("unless you are running cross-process code").
  bool visible = true;
  bool user_control = true;
  void* main_window = nullptr;  // HWND
  bool display_alerts = true;
  // Application.EnableEvents belongs to the whole instance and stays as set.
  // The workbook's own macros that set it, as Pellucine's do: the watch
  // lists' opening macros stop events, their closing macros start them.
  bool enable_events = true;
  std::map<std::wstring, bool> event_macros = {{L"py買いイベント停止", false},
                                               {L"py買いイベント再開", true},
                                               {L"py売りイベント停止", false},
                                               {L"py売りイベント再開", true}};
  // Sheets whose Worksheet_Change is written for one cell, as the
  // reference's own example (Target.Value > 100): a Target of several
  // cells makes it fail with a type mismatch, logged here as the range.
  std::set<std::string> single_cell_handlers;
  std::vector<std::string> handler_failures;
  // Every property the program assigned to the Application, in order:
  // "Visible=False", "AutomationSecurity=1".
  std::vector<std::wstring> application_puts;
  // The portfolio workbook: Saved (false once a cell is written or a macro
  // has run), ReadOnly, and how often Save wrote it. With `file_backed`, its
  // file (folder + book_name) is real and Save writes the workbook's cells
  // into it, as Excel saves: a new file beside it, the old one deleted, the
  // new one renamed.
  bool saved = true;
  bool read_only = false;
  int saves = 0;
  bool file_backed = false;
  // The file Save writes, where the workbook's full name is no path on disk
  // (a OneDrive or SharePoint workbook's web address); else folder + name.
  std::wstring file;
  // Workbook_BeforeSave sets Cancel = True: Save returns as if it had saved,
  // writes nothing, and Saved stays False (the reference's own example).
  bool before_save_cancels = false;
  // Save fails as Excel raises it (DISP_E_EXCEPTION with this code and text).
  struct Raised {
    SCODE scode;
    std::wstring description;
  };
  std::optional<Raised> save_raises;
  // Called while Save is being carried out, before it writes.
  std::function<void()> during_save;
  // Workbooks.Open: each call as "path UpdateLinks=0 ReadOnly=False ...";
  // the file it opens (letter case aside, as Windows compares names), read-
  // only when `open_read_only` (as when another computer has it open); and
  // how long the call takes (it serves the thread's messages meanwhile, and
  // ends early once the process is ended).
  std::vector<std::wstring> opened;
  bool open_read_only = false;
  std::chrono::milliseconds open_takes{0};
  // The questions Excel put to the user, which in an invisible instance
  // nobody answers: the call that asked waits until the process is ended.
  // Open asks for the password of a workbook that needs one when none is
  // given (a wrong one fails at once), whether to update the links of a
  // workbook with links to others when UpdateLinks is left out and
  // AskToUpdateLinks is on, and, for a file another program or computer has
  // open (the file itself refuses to be opened for writing), whether to be
  // notified, unless Notify is False: then the open fails ("any attempts to
  // open an unavailable file will fail").
  std::vector<std::wstring> prompts;
  std::wstring open_password;
  // A password to write (WriteReserved): asked for when WriteResPassword is
  // left out, and a wrong one fails.
  std::wstring write_password;
  bool has_links = false;
  bool ask_to_update_links = true;
  // Application.Quit was called; with `quit_ignored` it does nothing, as a
  // process that does not end.
  std::atomic<bool> quit{false};
  bool quit_ignored = false;
  // Objects of the instance that are still referenced (the Application
  // included): Excel's process does not end while a program holds any.
  std::atomic<int> live_objects{0};
  // The process was ended from outside.
  std::atomic<bool> killed{false};
  // Macros run while another workbook, or a Protected View window, was in
  // front: Excel's macros would then work on that one. Always a fault.
  std::vector<std::wstring> runs_behind;
  // An instance started by automation enters its workbook in the running
  // object table once it is open (reported), as a file moniker.
  unsigned long rot_cookie = 0;

  // Workbook `book` (0: the portfolio), and whether it is still open.
  FakeHost& host_of(int book) const;
  const std::wstring& name_of(int book) const;
  // The portfolio's file on disk.
  std::wstring file_path() const { return file.empty() ? folder + book_name : file; }
  bool is_open(int book) const {
    if (book == 0) return !closed;
    return book < 0 || other_books.at(static_cast<size_t>(book - 1)).open;
  }
};

// The user closes the portfolio workbook: its objects stop answering, and the
// next open workbook, if any, comes to the front.
void close_workbook(FakeExcelState& s);

// The user double-clicks the workbook's file while `s` has it open: Windows
// hands the file to the running Excel (a DDE request, which since Excel 2013
// Application.IgnoreRemoteRequests no longer turns away), whose window of the
// workbook comes up in front: the instance is visible and the user's.
void user_opens_the_file(FakeExcelState& s);

// What Save writes into a file-backed workbook's file: each sheet's filled
// cells, one "sheet!A1=value" a line.
std::string saved_contents(FakeHost& host);

// Excel as CoCreateInstance starts it (a single-use class: each start a new
// process, invisible, with no workbook, found by nothing a user's Excel is
// found by), able to open the one workbook file `path`, whose workbook is
// `contents`. Its class is the test class, so that the program's file
// opening starts it through the same call as Excel.
class FakeExcelStarter {
 public:
  FakeExcelStarter(FakeHost& contents, std::wstring path);
  FakeExcelStarter(const FakeExcelStarter&) = delete;
  FakeExcelStarter& operator=(const FakeExcelStarter&) = delete;
  ~FakeExcelStarter();

  // Set before a start, for the instances started after.
  std::function<void(FakeExcelState&)> prepare;
  // Every instance started, in order.
  std::vector<std::unique_ptr<FakeExcelState>> started;
  // Options that start this fake and end its "processes" (they are this
  // process: ending one only marks it ended), with short waits.
  excel::FileOptions options();

 private:
  FakeHost& contents_;
  std::wstring path_;
  void* factory_ = nullptr;
  DWORD cookie_ = 0;
};

// Where the instance can be found.
struct FakePresence {
  // kHidden: a main window never shown, as an instance another program
  // started and left (Application.Visible and UserControl False).
  // kUnreachable: on screen, but its workbook window gives no object, as an
  // Excel run as administrator does to a program that is not.
  enum class Window { kNone, kVisible, kHidden, kUnreachable };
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
