// What the program can learn of a workbook's file by itself, where Excel's
// own answer says only that it could not open or save it (its code is the
// same 0x800A03EC for every cause, and its text is localised).
#pragma once

#include <optional>
#include <string>

namespace marrowfen::excel {

// Another program holds the file open and keeps others from writing it, as
// an Excel here or on another computer does with a workbook it has open.
bool in_use_elsewhere(const std::wstring& path);

// An Office Open XML workbook (.xlsx, .xlsm, .xlsb) saved with a password to
// open is an encrypted package: a compound file rather than a zip.
bool is_encrypted_workbook(const std::wstring& path);

// The bytes this user may still write on the volume of `folder`, or none
// when it cannot be asked.
std::optional<unsigned long long> free_bytes_in(const std::wstring& folder);

// The size of the file, or none.
std::optional<unsigned long long> size_of(const std::wstring& path);

// Whether a new file may not be made in `folder`: Excel saves by writing a
// temporary file there first.
bool refuses_new_files(const std::wstring& folder);

// "C:\a\b" of "C:\a\b\c.xlsm".
std::wstring folder_of(const std::wstring& path);

}  // namespace marrowfen::excel
