// The workbook file a run with nobody at the screen is asked for, checked
// before anything opens it, and compared with the workbooks Excel has open by
// the file itself rather than by the text of its path.
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>

namespace marrowfen::excel {

// What tells one file from every other on this computer, however its path
// is written (letter case, "..", a link to it): the volume and the file's
// id. Windows does not promise either to be unique over time (on FAT an
// index can change, and on ReFS the 64-bit index of older calls is not
// unique), so an id is only ever taken together with the file's name.
struct FileIdentity {
  unsigned long long volume = 0;
  std::array<unsigned char, 16> id{};
  bool wide = false;  // the 128-bit id of FileIdInfo, else the 64-bit index
  // A file system without ids answers zero: nothing is known then.
  bool known() const;
  bool operator==(const FileIdentity&) const = default;
};

// What is known of one file: its identity, when it can be asked, and its
// path with links resolved (or, where that cannot be had, its full path).
struct FileFacts {
  std::optional<FileIdentity> identity;
  std::wstring path;
};

struct WorkbookPath {
  std::wstring full;  // absolute, with links resolved: what Excel opens
  std::string shown;  // the same for messages (UTF-8)
  FileFacts facts;
};

// Refuses, with a description that says what to do, a path that names no
// file, a folder, a file that is not an Excel workbook (.xlsx .xlsm .xlsb
// .xls) or one that is read-only.
WorkbookPath resolve_workbook_path(const std::string& path);

// What is known of the file at `path` (nothing of its identity when it is
// no file on this computer, such as an https:// address).
FileFacts facts_of(const std::wstring& path);

// Whether two files are one: the same volume, file id and name where both
// ids are known; else the same path, without regard to letter case.
bool same_file(const FileFacts& a, const FileFacts& b);

// Whether a workbook Excel has open under `full_name` (Workbook.FullName, a
// path on disk) is this file. A web address (OneDrive, SharePoint) is never
// a file here: see sync_folders.h.
bool is_same_file(const WorkbookPath& ours, const std::wstring& full_name);

// Whether `full_name` is an address of the web rather than a file's path.
bool is_web_address(const std::wstring& full_name);

// The file's name without its folder: "Pellucine.xlsm".
std::wstring file_name_of(const std::wstring& path);

// Whether two texts are the same but for letter case, as Windows compares
// file names.
bool same_ignoring_case(const std::wstring& a, const std::wstring& b);

}  // namespace marrowfen::excel
