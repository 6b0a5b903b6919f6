#include "host/excel/file_checks.h"

#include <windows.h>

#include <array>
#include <cstring>

#include "host/excel/workbook_path.h"

namespace marrowfen::excel {

bool in_use_elsewhere(const std::wstring& path) {
  // Opened to write, sharing what a reader would: refused with a sharing
  // violation while another holds it without sharing writes. Nothing is
  // written, and the handle is closed at once.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool is_encrypted_workbook(const std::wstring& path) {
  const std::wstring name = file_name_of(path);
  const auto dot = name.find_last_of(L'.');
  if (dot == std::wstring::npos) return false;
  const std::wstring extension = name.substr(dot);
  if (!same_ignoring_case(extension, L".xlsx") && !same_ignoring_case(extension, L".xlsm") &&
      !same_ignoring_case(extension, L".xlsb")) {
    return false;
  }
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The compound file signature.
  constexpr std::array<unsigned char, 8> kCompoundFile = {0xD0, 0xCF, 0x11, 0xE0,
                                                          0xA1, 0xB1, 0x1A, 0xE1};
  std::array<unsigned char, 8> head{};
  DWORD read = 0;
  const BOOL ok = ReadFile(h, head.data(), static_cast<DWORD>(head.size()), &read, nullptr);
  CloseHandle(h);
  return ok && read == head.size() && head == kCompoundFile;
}

std::optional<unsigned long long> free_bytes_in(const std::wstring& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

std::optional<unsigned long long> size_of(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool refuses_new_files(const std::wstring& folder) {
  const std::wstring probe =
      folder + L"\\~marrowfen-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

std::wstring folder_of(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace marrowfen::excel
