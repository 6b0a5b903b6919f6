// The workbook host over Excel's automation interface.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "host/excel/automation.h"
#include "host/excel/sync_folders.h"
#include "host/workbook.h"

namespace marrowfen::excel {

struct AttachOptions {
  // A ProgID, or a CLSID in braces (tests attach to a stand-in this way): the
  // class under which the first instance started is entered.
  std::wstring application = L"Excel.Application";
  // Excel enters itself in the running object table only once its window has
  // lost the focus for the first time, so a start right after Excel's own
  // start may have to wait for it.
  std::chrono::milliseconds attach_wait{3'000};
  // How long attaching, all ways in together, keeps asking instances that
  // answer busy: past the notice's delay, so that the user sees the notice
  // and can finish typing in the cell or close the dialog.
  std::chrono::milliseconds busy_budget{60'000};
  // For every call once attached: until Excel answers (see BusyRetry).
  BusyRetry busy{};
  // The OneDrive sync client's entries, under HKEY_CURRENT_USER (tests give
  // a key of their own).
  std::wstring sync_folders = kOneDriveProviders;
};

// Attaches to the running Excel that holds the portfolio workbook: among the
// instances on screen (foreground first), those holding workbooks entered in
// the running object table, and the one entered under the class, the first
// whose active workbook's first sheet is "取引履歴"; failing that, the first in
// Protected View, then the first with any workbook, then any. Fails with a
// description that says to start Excel and open the workbook when none runs,
// that Excel may run as administrator when its windows are on screen but
// cannot be reached, and that Excel is busy when it kept answering so.
std::unique_ptr<Host> attach_excel(const AttachOptions& options);

}  // namespace marrowfen::excel
