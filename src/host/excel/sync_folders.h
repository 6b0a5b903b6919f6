// Workbooks kept on OneDrive or SharePoint and synced to a folder of this
// computer: Excel names such a workbook by its web address (FullName
// "https://d.docs.live.net/<cid>/Documents/..." or
// "https://<tenant>-my.sharepoint.com/personal/.../Documents/..."), even where
// it was opened from the synced folder. The sync client records, per account
// and per library or shortcut it syncs, the web address it stands for
// (UrlNamespace) and the local folder (MountPoint) under
// HKCU\Software\SyncEngines\Providers\OneDrive\<id>; the local file is found
// from those.
#pragma once

#include <string>
#include <vector>

namespace marrowfen::excel {

// Where the sync client keeps its entries, under HKEY_CURRENT_USER.
inline constexpr wchar_t kOneDriveProviders[] = L"Software\\SyncEngines\\Providers\\OneDrive";

struct SyncFolder {
  std::wstring url_namespace;  // as recorded: with or without a trailing slash, maybe %-encoded
  std::wstring mount_point;    // the local folder
};

// The entries under HKCU\`key`, in the order the registry gives them; none
// when there is no such key.
std::vector<SyncFolder> sync_folders(const std::wstring& key);

// The local paths that `url` would have under each entry whose web address
// it lies in, the most specific entry first: a shortcut to a folder shared
// by someone else ("Add shortcut to My files") has an entry of its own
// inside that person's library, which wins over a wider one. Addresses are
// compared percent-decoded (business libraries' are encoded, and an entry
// and a full name need not be alike), without regard to letter case and
// only at a folder's boundary. Nothing for an address no entry covers.
std::vector<std::wstring> local_paths_for(const std::wstring& url,
                                          const std::vector<SyncFolder>& folders);

// The first of those paths that names an existing file: entries left behind
// by an earlier setup of the sync client may point to folders no longer
// there. Empty when none does.
std::wstring synced_file_of(const std::wstring& url, const std::wstring& key);

}  // namespace marrowfen::excel
