// The guard on Windows: a named mutex in the session's Local\ namespace,
// held by being there. A named object lives exactly as long as some handle to
// it is open, and Windows closes a process's handles however it ends, so a
// killed run never leaves the workbook locked. The mutex is never waited on:
// ownership would tie the guard to the thread that took it (a second take on
// that thread would succeed, and the thread's end would free the guard while
// the run still holds it), where its existence belongs to the process. A start
// that finds it there keeps its own handle only for the moment of looking.
#include <windows.h>

#include <string>

#include "base/error.h"
#include "base/utf16.h"
#include "guard/run_guard.h"

namespace marrowfen {
namespace {

class NamedMutex final : public RunGuard {
 public:
  explicit NamedMutex(HANDLE mutex) : mutex_(mutex) {}
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex() override { CloseHandle(mutex_); }

 private:
  HANDLE mutex_;
};

bool is_local_or_share_path(std::string_view identity) {
  const bool drive =
      identity.size() >= 3 && identity[1] == ':' && (identity[2] == '\\' || identity[2] == '/');
  return drive || identity.starts_with("\\\\");
}

// The file's one path: links, junctions and short (8.3) names resolved, as
// the file itself reports it; empty for a file that cannot be opened (gone
// meanwhile, or never there).
std::wstring final_path(const std::wstring& path) {
  // For its attributes only, so that a workbook Excel holds open, whatever
  // it shares, can still be asked.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= resolved.size()) {
    resolved.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (n == 0 || n >= resolved.size()) return {};
  resolved.resize(n);
  if (resolved.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + resolved.substr(8);
  if (resolved.starts_with(L"\\\\?\\")) return resolved.substr(4);
  return resolved;
}

// The full path, as Windows compares file names: without regard to letter
// case (the invariant upper case, as NTFS's own table does for the names it
// holds), and, for a file that is there, as the file reports its path, so
// that a workbook's full name and the path a schedule was given meet
// however either reached the file.
std::string folded_full_path(std::string_view path) {
  const std::wstring wide = to_wide(path);
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(n == 0 ? 0 : n);
  if (full.empty()) full = wide;
  if (const std::wstring resolved = final_path(full); !resolved.empty()) full = resolved;
  std::wstring upper(full.size(), L'\0');
  const int m = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(),
                              static_cast<int>(full.size()), upper.data(),
                              static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (m > 0) upper.resize(static_cast<std::size_t>(m));
  return to_utf8(m > 0 ? upper : full);
}

}  // namespace

std::string guard_key(std::string_view identity) {
  // A workbook kept in the cloud has a URL for a name, which is its identity
  // as it is (the Excel host gives the file the sync client keeps it in,
  // where there is one); an unsaved one ("Book1") has only its name.
  if (is_local_or_share_path(identity)) return "file:" + folded_full_path(identity);
  return std::string(identity);
}

std::unique_ptr<RunGuard> take_run_guard(std::string_view identity) {
  const std::wstring name = L"Local\\" + to_wide(run_guard_name(guard_key(identity)));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD error = GetLastError();
  if (mutex != nullptr && error != ERROR_ALREADY_EXISTS) return std::make_unique<NamedMutex>(mutex);
  if (mutex != nullptr) {
    CloseHandle(mutex);
    return nullptr;
  }
  // There, but made by a run at a higher integrity level (as administrator),
  // whose object this process may not open.
  if (error == ERROR_ACCESS_DENIED) return nullptr;
  throw Error("同じブックの二重更新を防ぐためのロックを用意できません（エラー " +
              std::to_string(error) + "）");
}

}  // namespace marrowfen
