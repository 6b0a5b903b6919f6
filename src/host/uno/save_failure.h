// Why LibreOffice could not save a workbook, in words the user can act on.
// The office's own report names its internals ("SfxBaseModel::storeSelf:
// 0x20d at ./sfx2/source/doc/sfxbasemodel.cxx:1693" for a full disk: a
// general input/output error), so the file's folder is looked at too: the
// space left on its disk, whether it may be written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace marrowfen::office {

// What the folder of the file said once the save had failed.
struct SaveSurroundings {
  std::optional<std::uintmax_t> free_bytes;  // nothing when it could not be asked
  std::uintmax_t file_bytes = 0;
  bool writable = true;  // the file and its folder
};
SaveSurroundings look_around(const std::string& resolved);

// The failure of a save of the book `book` (its name as shown, in brackets):
// the cause first, where it is known, then the office's own words without
// its source locations. Lack of space and a lock may pass; the rest will not.
Error save_failure(const std::string& book, const std::string& office_message,
                   std::optional<std::int32_t> office_code, const SaveSurroundings& around);

}  // namespace marrowfen::office
