#include "host/excel/sync_folders.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "host/excel/text.h"

namespace marrowfen::excel {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences are UTF-8 bytes ("%E6%A0%AA" is 株); anything else is kept.
std::wstring percent_decoded(const std::wstring& text) {
  const std::string bytes = to_utf8(text);
  std::string decoded;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_digit(bytes[i + 1]) >= 0 &&
        hex_digit(bytes[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_digit(bytes[i + 1]) * 16 + hex_digit(bytes[i + 2]));
      i += 2;
    } else {
      decoded += bytes[i];
    }
  }
  return to_wide(decoded);
}

std::wstring without_trailing(std::wstring text, const wchar_t* separators) {
  while (!text.empty() && std::wstring(separators).find(text.back()) != std::wstring::npos) {
    text.pop_back();
  }
  return text;
}

bool same_text(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The rest of `url` below `prefix` as a relative Windows path ("" for the
// folder itself), or nothing when `url` does not lie in it.
std::optional<std::wstring> below(const std::wstring& url, const std::wstring& prefix) {
  if (prefix.empty() || url.size() < prefix.size()) return std::nullopt;
  if (!same_text(url.substr(0, prefix.size()), prefix)) return std::nullopt;
  if (url.size() > prefix.size() && url[prefix.size()] != L'/') return std::nullopt;
  std::wstring rest = url.size() > prefix.size() ? url.substr(prefix.size() + 1) : L"";
  std::replace(rest.begin(), rest.end(), L'/', L'\\');
  return rest;
}

// A text value; a REG_EXPAND_SZ comes expanded (RRF_RT_REG_SZ without
// RRF_NOEXPAND takes both).
std::wstring string_value(HKEY key, const wchar_t* name) {
  DWORD bytes = 0;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes == 0) {
    return {};
  }
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

}  // namespace

std::vector<SyncFolder> sync_folders(const std::wstring& key) {
  std::vector<SyncFolder> found;
  HKEY providers = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &providers) != ERROR_SUCCESS) {
    return found;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    const LONG status =
        RegEnumKeyExW(providers, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;  // no name of the sync client's is this long
    if (status != ERROR_SUCCESS) break;
    HKEY entry = nullptr;
    if (RegOpenKeyExW(providers, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
    SyncFolder folder{string_value(entry, L"UrlNamespace"), string_value(entry, L"MountPoint")};
    RegCloseKey(entry);
    if (!folder.url_namespace.empty() && !folder.mount_point.empty()) found.push_back(folder);
  }
  RegCloseKey(providers);
  return found;
}

std::vector<std::wstring> local_paths_for(const std::wstring& url,
                                          const std::vector<SyncFolder>& folders) {
  const std::wstring address = without_trailing(percent_decoded(url), L"/");
  std::vector<std::pair<std::size_t, std::wstring>> candidates;  // prefix length, path
  for (const SyncFolder& folder : folders) {
    const std::wstring prefix = without_trailing(percent_decoded(folder.url_namespace), L"/");
    const auto rest = below(address, prefix);
    if (!rest) continue;
    const std::wstring mount = without_trailing(folder.mount_point, L"\\/");
    candidates.emplace_back(prefix.size(), rest->empty() ? mount : mount + L"\\" + *rest);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::wstring> paths;
  for (auto& [length, path] : candidates) paths.push_back(std::move(path));
  return paths;
}

std::wstring synced_file_of(const std::wstring& url, const std::wstring& key) {
  for (const std::wstring& path : local_paths_for(url, sync_folders(key))) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return path;
    }
  }
  return {};
}

}  // namespace marrowfen::excel
