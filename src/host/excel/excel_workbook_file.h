// A workbook file refreshed with nobody at the screen, in Excel: the one open
// in a running Excel of the user's when there is one (the same file, however
// its path is written, or a workbook on OneDrive whose web address the sync
// client keeps in this file), else the file opened in a new, invisible
// instance of Excel's own, which asks nothing and is closed without saving
// and quit at the end, so that no EXCEL.EXE is left; should the user open the
// file meanwhile and Windows hand it to that instance, the instance is theirs
// from then on. The user's visible Excel is never the one that opens it, and
// is left as it was.
#pragma once

#include <objbase.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/excel/com_ptr.h"
#include "host/excel/excel_process.h"
#include "host/excel/file_checks.h"
#include "host/excel/sync_folders.h"
#include "host/workbook.h"

namespace marrowfen::excel {

// A new instance of the application of that class, by CoCreateInstance as a
// local server. Excel's class is single-use: each start is a process of its
// own, never an instance already running, and it starts invisible.
ComPtr<IDispatch> start_instance(const CLSID& clsid);

struct FileOptions {
  // A ProgID, or a CLSID in braces: the class the running instances are
  // entered under and new ones are started by.
  std::wstring application = L"Excel.Application";
  std::function<ComPtr<IDispatch>(const CLSID&)> start = start_instance;
  // The process of a started instance, from its main window.
  std::function<std::unique_ptr<InstanceProcess>(HWND)> process_of = process_of_window;
  std::chrono::milliseconds busy_pause{200};
  // How long one instance that answers busy is asked while looking for the
  // workbook among them: past it, it is passed over.
  std::chrono::milliseconds busy_instance{10'000};
  // How long an instance of ours, quit, may take to end before its process
  // is ended from outside.
  std::chrono::milliseconds quit_wait{10'000};
  // How long the call to quit an instance of ours from another thread may
  // take to come back (Excel answers it only between its own work).
  std::chrono::milliseconds quit_call_wait{10'000};
  // The OneDrive sync client's entries, under HKEY_CURRENT_USER (tests give
  // a key of their own).
  std::wstring sync_folders = kOneDriveProviders;
  // The bytes free to this user on the volume of `folder`, or none when it
  // cannot be asked.
  std::function<std::optional<unsigned long long>(const std::wstring& folder)> free_bytes =
      free_bytes_in;
};

// As marrowfen::open_workbook_file (host/workbook.h), on this thread, which
// must be the one that then uses the workbook.
std::unique_ptr<WorkbookFile> open_workbook_file(const std::string& path,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 const FileOptions& options);

}  // namespace marrowfen::excel
