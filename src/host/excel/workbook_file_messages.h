// What a run with nobody at the screen says when Excel cannot give it the
// workbook file, or cannot save it: each as an Error that says whether a
// later try of the run may not meet it (Error::passing), since only here is
// the cause known.
#pragma once

#include <optional>

#include "base/error.h"
#include "host/excel/automation.h"
#include "host/excel/workbook_path.h"

namespace marrowfen::excel {

// Open where it cannot be refreshed: each may pass once whoever holds it
// lets it go.
Error in_hidden_excel(const WorkbookPath& path);
Error read_only_in_users_excel(const WorkbookPath& path);
Error same_name_online(const WorkbookPath& path, const std::string& full_name);
Error locked_elsewhere(const WorkbookPath& path);
Error took_too_long(const WorkbookPath& path);

// Will not pass: the workbook itself asks what nobody can answer.
Error password_protected(const WorkbookPath& path);
Error write_reserved(const WorkbookPath& path);
// Workbooks.Open failed for another reason.
Error cannot_open(const WorkbookPath& path, const CallFailure& failure);

// Save returned, but the workbook is not saved (a Workbook_BeforeSave that
// set Cancel, or anything else that kept Excel from writing).
Error not_saved(const WorkbookPath& path);
// The user opened the workbook on screen during the run.
Error shown_meanwhile(const WorkbookPath& path);

// What the program could learn of the file by itself after a failed save.
struct SaveConditions {
  std::optional<unsigned long long> free_bytes;  // on the file's volume
  std::optional<unsigned long long> file_size;
  bool read_only = false;       // the file's attribute
  bool folder_refuses = false;  // no new file may be made beside it
};

// Workbook.Save failed: the cause in the user's words where it is known (no
// space left, no permission, the file locked), with Excel's own words after
// it; a lack of space or a lock may pass.
Error save_failure(const WorkbookPath& path, const CallFailure& failure,
                   const SaveConditions& conditions);

}  // namespace marrowfen::excel
