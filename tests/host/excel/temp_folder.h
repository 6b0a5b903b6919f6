// A folder of the test's own in the temporary folder, with a space and
// Japanese letters in its name, removed with the files written into it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace marrowfen::testing {

class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, base);
    path_ = std::wstring(base) + L"marrowfen 株 " + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++count_) + L"\\";
    if (!CreateDirectoryW(path_.c_str(), nullptr)) {
      throw std::runtime_error("cannot make a temporary folder");
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    for (const std::wstring& file : written_) {
      SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(file.c_str());
    }
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(it->c_str());
    RemoveDirectoryW(path_.c_str());
  }

  // Ends in a backslash.
  const std::wstring& path() const { return path_; }

  // Writes `bytes` to `name` in the folder (a name may end in a stream's
  // ":Zone.Identifier"), and gives its full path.
  std::wstring write(const std::wstring& name, const std::string& bytes) {
    const std::wstring file = path_ + name;
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write a test file");
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    // Streams first: removing a file under wine leaves its stream's file.
    written_.insert(written_.begin(), file);
    return file;
  }

  // Makes the folder `name` (and those above it) in the folder, and gives its
  // full path, without a backslash at the end.
  std::wstring make_folder(const std::wstring& name) {
    std::wstring made = path_;
    for (std::size_t start = 0; start < name.size();) {
      const std::size_t end = std::min(name.find(L'\\', start), name.size());
      made += name.substr(start, end - start);
      if (CreateDirectoryW(made.c_str(), nullptr)) folders_.push_back(made);
      made += L'\\';
      start = end + 1;
    }
    made.pop_back();
    return made;
  }

  // What the file holds now, or "(none)".
  std::string read(const std::wstring& name) const {
    HANDLE h = CreateFileW((path_ + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(none)";
    std::string bytes(1 << 20, '\0');
    DWORD n = 0;
    ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
    bytes.resize(n);
    return bytes;
  }

 private:
  static inline int count_ = 0;
  std::wstring path_;
  std::vector<std::wstring> written_;
  std::vector<std::wstring> folders_;  // in the order made
};

}  // namespace marrowfen::testing
