// The OneDrive sync client's entries, as it records one per account and per
// library or shortcut it syncs (UrlNamespace, MountPoint), written into the
// registry of wine's prefix under a key of the test's own in HKCU (the
// program reads them from Software\SyncEngines\Providers\OneDrive), so that
// tests running side by side never see each other's. Removed when it goes.
#pragma once

#include <windows.h>

#include <string>

namespace marrowfen::testing {

class SyncEntries {
 public:
  SyncEntries()
      : root_(L"Software\\Marrowfen tests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++count_)),
        key_(root_ + L"\\SyncEngines\\Providers\\OneDrive") {}
  SyncEntries(const SyncEntries&) = delete;
  SyncEntries& operator=(const SyncEntries&) = delete;
  ~SyncEntries() { RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str()); }

  // Under HKEY_CURRENT_USER, for the options' sync_folders.
  const std::wstring& key() const { return key_; }

  void add(const std::wstring& id, const std::wstring& url_namespace,
           const std::wstring& mount_point) {
    HKEY entry = nullptr;
    const std::wstring path = key_ + L"\\" + id;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &entry,
                        nullptr) != ERROR_SUCCESS) {
      return;
    }
    set(entry, L"UrlNamespace", url_namespace);
    set(entry, L"MountPoint", mount_point);
    set(entry, L"LibraryType", L"personal");
    RegCloseKey(entry);
  }

 private:
  static void set(HKEY key, const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }

  static inline int count_ = 0;
  std::wstring root_;
  std::wstring key_;
};

}  // namespace marrowfen::testing
