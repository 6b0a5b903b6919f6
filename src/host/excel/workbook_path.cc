#include "host/excel/workbook_path.h"

#include <array>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "host/excel/automation.h"
#include "host/excel/text.h"

namespace marrowfen::excel {

namespace {

constexpr std::array<const wchar_t*, 4> kWorkbookExtensions = {L".xlsx", L".xlsm", L".xlsb",
                                                               L".xls"};
const char kExtensions[] = "（拡張子が .xlsx、.xlsm、.xlsb、.xls のファイル）";

std::string system_error(DWORD code) { return describe({HRESULT_FROM_WIN32(code), S_OK, {}}); }

std::wstring full_path_of(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return {};
  full.resize(n);
  return full;
}

// Opened for its attributes only (no access to its contents), so that a file
// Excel holds open, whatever it shares, can still be asked.
HANDLE open_for_identity(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The path with every link and junction on the way resolved, or empty. Excel
// saves by writing a new file and renaming it over the old one: through a
// link, that would put a plain file where the link was and leave the file it
// pointed to as it was.
std::wstring final_path_of(HANDLE h) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int i = 0; i < 2; ++i) {
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buffer.size()) {
      std::wstring path(buffer.data(), n);
      if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
      if (path.starts_with(L"\\\\?\\")) return path.substr(4);
      return path;
    }
    buffer.resize(n + 1);
  }
  return {};
}

// The 128-bit id where the file system has one (Windows 8 and later), else
// the 64-bit index of the older call.
std::optional<FileIdentity> identity_of(HANDLE h) {
  FILE_ID_INFO id_info{};
  if (GetFileInformationByHandleEx(h, FileIdInfo, &id_info, sizeof id_info)) {
    FileIdentity identity;
    identity.volume = id_info.VolumeSerialNumber;
    static_assert(sizeof id_info.FileId.Identifier == sizeof identity.id);
    std::memcpy(identity.id.data(), id_info.FileId.Identifier, identity.id.size());
    identity.wide = true;
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  FileIdentity identity;
  identity.volume = info.dwVolumeSerialNumber;
  const unsigned long long index =
      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  std::memcpy(identity.id.data(), &index, sizeof index);
  return identity;
}

bool has_workbook_extension(const std::wstring& path) {
  const auto dot = path.find_last_of(L'.');
  const auto slash = path.find_last_of(L"\\/");
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return false;
  const std::wstring extension = path.substr(dot);
  for (const wchar_t* known : kWorkbookExtensions) {
    if (same_ignoring_case(extension, known)) return true;
  }
  return false;
}

}  // namespace

bool same_ignoring_case(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool is_web_address(const std::wstring& full_name) {
  return full_name.find(L"://") != std::wstring::npos;
}

std::wstring file_name_of(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

WorkbookPath resolve_workbook_path(const std::string& path) {
  if (path.empty()) {
    throw Error("ブックのファイルが指定されていません。Excel のブックのファイル" +
                std::string(kExtensions) + "を指定してください");
  }
  const std::wstring full = full_path_of(to_wide(path));
  if (full.empty()) throw Error("ブックのファイル「" + path + "」の場所が正しくありません");
  const std::string shown = to_utf8(full);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH) {
      throw Error("ブックのファイル「" + shown + "」が見つかりません");
    }
    throw Error("ブックのファイル「" + shown + "」を確かめられません: " + system_error(code));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw Error("「" + shown + "」はフォルダーです。Excel のブックのファイル" +
                std::string(kExtensions) + "を指定してください");
  }
  if (!has_workbook_extension(full)) {
    throw Error("「" + shown +
                "」は Excel のブックのファイルではありません。Excel のブックのファイル" +
                std::string(kExtensions) + "を指定してください");
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    throw Error(
        "ブックのファイル「" + shown +
        "」は読み取り専用のため、更新を保存できません。エクスプローラーでファイルを右クリックして"
        "「プロパティ」を開き、「読み取り専用」のチェックを外してから、もう一度実行してください");
  }
  WorkbookPath resolved{full, shown, facts_of(full)};
  if (has_workbook_extension(resolved.facts.path)) {
    resolved.full = resolved.facts.path;
    resolved.shown = to_utf8(resolved.full);
  }
  return resolved;
}

bool FileIdentity::known() const {
  for (unsigned char byte : id) {
    if (byte != 0) return true;
  }
  return false;
}

FileFacts facts_of(const std::wstring& path) {
  FileFacts facts;
  if (path.empty() || is_web_address(path)) return facts;
  facts.path = full_path_of(path);
  HANDLE h = open_for_identity(path);
  if (h == INVALID_HANDLE_VALUE) return facts;
  facts.identity = identity_of(h);
  if (const std::wstring final_path = final_path_of(h); !final_path.empty()) {
    facts.path = final_path;
  }
  CloseHandle(h);
  return facts;
}

bool same_file(const FileFacts& a, const FileFacts& b) {
  if (a.identity && b.identity && a.identity->known() && b.identity->known()) {
    return *a.identity == *b.identity &&
           same_ignoring_case(file_name_of(a.path), file_name_of(b.path));
  }
  return !a.path.empty() && same_ignoring_case(a.path, b.path);
}

bool is_same_file(const WorkbookPath& ours, const std::wstring& full_name) {
  if (is_web_address(full_name)) return false;
  return same_file(ours.facts, facts_of(full_name));
}

}  // namespace marrowfen::excel
