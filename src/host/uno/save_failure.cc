#include "host/uno/save_failure.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include "base/text.h"

namespace marrowfen::office {
namespace {

// The class of an office error code (vcl/errcode.hxx: the bits above the
// eight of the code itself, below the area).
enum class CodeClass { kOther, kAccess = 5, kLocking = 7, kSpace = 9 };

CodeClass class_of(std::optional<std::int32_t> code) {
  if (!code) return CodeClass::kOther;
  switch ((static_cast<std::uint32_t>(*code) >> 8) & 0x1f) {
    case 5:
      return CodeClass::kAccess;
    case 7:
      return CodeClass::kLocking;
    case 9:
      return CodeClass::kSpace;
    default:
      return CodeClass::kOther;
  }
}

// The office writes the new workbook beside the old one before it replaces
// it, and a copy into its profile: about the file's size twice, and a margin.
bool short_of_space(const SaveSurroundings& around) {
  constexpr std::uintmax_t kMargin = 1 << 20;
  return around.free_bytes && *around.free_bytes < around.file_bytes + kMargin;
}

// "SfxBaseModel::storeSelf: 0x20d at ./sfx2/source/doc/sfxbasemodel.cxx:1693"
// without " at ./sfx2/…", which tells nobody but the office's developers.
std::string office_words(std::string message) {
  for (const char* where : {" at ./", " at /"}) {
    const auto at = message.find(where);
    if (at != std::string::npos) message.erase(at);
  }
  return message;
}

std::string size_text(std::uintmax_t bytes) {
  if (bytes >= 10u << 20) return std::to_string(bytes >> 20) + " MB";
  return std::to_string((bytes + 1023) >> 10) + " KB";
}

}  // namespace

SaveSurroundings look_around(const std::string& resolved) {
  SaveSurroundings around;
  const std::string folder = std::filesystem::path(resolved).parent_path().string();
  struct statvfs vfs {};
  if (statvfs(folder.c_str(), &vfs) == 0) {
    around.free_bytes = static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(resolved, error);
  if (!error) around.file_bytes = size;
  around.writable = access(folder.c_str(), W_OK) == 0 && access(resolved.c_str(), W_OK) == 0;
  return around;
}

Error save_failure(const std::string& book, const std::string& office_message,
                   std::optional<std::int32_t> office_code, const SaveSurroundings& around) {
  const std::string head = "ブック" + book + "を保存できませんでした";
  const std::string words = office_words(office_message);
  const std::string tail = words.empty() ? "" : "（LibreOffice: " + excerpt(words) + "）";
  const CodeClass cls = class_of(office_code);
  if (cls == CodeClass::kSpace || short_of_space(around)) {
    std::string free;
    if (around.free_bytes) free = "（空き " + size_text(*around.free_bytes) + "）";
    return Error::passing(head + ": ディスクの空き容量が足りません" + free +
                          "。空きを作ってから、もう一度実行してください" + tail);
  }
  if (cls == CodeClass::kAccess || !around.writable) {
    return Error(head + ": ブックのファイルか、そのフォルダーに書き込む権限がありません" + tail);
  }
  if (cls == CodeClass::kLocking) {
    return Error::passing(head +
                          ": ほかのプログラムがブックのファイルを使っています。閉じてから、もう"
                          "一度実行してください" +
                          tail);
  }
  return Error(head + tail);
}

}  // namespace marrowfen::office
