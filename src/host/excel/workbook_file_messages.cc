#include "host/excel/workbook_file_messages.h"

#include <windows.h>

namespace marrowfen::excel {

namespace {

std::string file(const WorkbookPath& path) { return "ブックのファイル「" + path.shown + "」"; }

// Excel's own words, after ours.
std::string excels_words(const CallFailure& failure) {
  return "（Excel のメッセージ: " + describe(failure) + "）";
}

enum class SaveCause { kUnknown, kNoSpace, kNoPermission, kLocked };

// Excel raises 0x800A03EC for most failures, whatever the cause; where it
// gives a code of Windows or of the storage it wrote to, that code says.
SaveCause cause_by_code(const CallFailure& f) {
  const HRESULT code = f.hr == DISP_E_EXCEPTION ? f.scode : f.hr;
  switch (code) {
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL):
    case HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL):
    case STG_E_MEDIUMFULL:
      return SaveCause::kNoSpace;
    case E_ACCESSDENIED:
    case HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT):
    case STG_E_ACCESSDENIED:
      return SaveCause::kNoPermission;
    case HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION):
    case HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION):
    case STG_E_SHAREVIOLATION:
    case STG_E_LOCKVIOLATION:
      return SaveCause::kLocked;
    default:
      return SaveCause::kUnknown;
  }
}

// Excel writes the whole workbook into a new file beside the old one before
// it deletes the old one: it needs about the file's size, and some room.
constexpr unsigned long long kRoom = 1024 * 1024;

SaveCause cause_of(const CallFailure& f, const SaveConditions& c) {
  if (const SaveCause by_code = cause_by_code(f); by_code != SaveCause::kUnknown) return by_code;
  if (c.free_bytes && *c.free_bytes < c.file_size.value_or(0) + kRoom) return SaveCause::kNoSpace;
  if (c.read_only || c.folder_refuses) return SaveCause::kNoPermission;
  return SaveCause::kUnknown;
}

}  // namespace

Error in_hidden_excel(const WorkbookPath& path) {
  return Error::passing(
      file(path) +
      "は、画面に表示されていない Excel で開かれています"
      "（別の Marrowfen が更新しているか、ほかのプログラムが開いたままにしています）。"
      "その更新が終わるのを待つか、タスク マネージャーで Excel を終了してから、"
      "もう一度実行してください");
}

Error read_only_in_users_excel(const WorkbookPath& path) {
  return Error::passing(
      file(path) +
      "は Excel で読み取り専用として開かれているため、更新を保存できません。Excel "
      "でブックを閉じてから、もう一度実行してください");
}

Error same_name_online(const WorkbookPath& path, const std::string& full_name) {
  return Error::passing("Excel で開かれているブック「" + full_name + "」が、" + file(path) +
                        "と同じものかどうかを確かめられないため、更新しません（このブックの Web "
                        "アドレスに当たる同期フォルダーが OneDrive "
                        "の設定に見つからず、ファイルの場所が分かりません）。"
                        "Excel でそのブックを閉じてから、もう一度実行してください");
}

Error locked_elsewhere(const WorkbookPath& path) {
  return Error::passing(
      file(path) +
      "は、ほかの人かほかのコンピューターの Excel が開いているため、"
      "読み取り専用でしか開けません。そのブックが閉じられてから、もう一度実行してください");
}

Error took_too_long(const WorkbookPath& path) {
  return Error::passing(file(path) +
                        "を Excel で開く処理が時間内に終わらなかったため、中止しました");
}

Error password_protected(const WorkbookPath& path) {
  return Error(file(path) +
               "は、開くためのパスワードで保護されているため開けません。画面に表示されない "
               "Excel ではパスワードを入力できないため、この実行ではパスワードを設定していない"
               "ブックだけを更新できます");
}

Error write_reserved(const WorkbookPath& path) {
  return Error(file(path) +
               "には書き込みのためのパスワード（書き込みパスワード）が設定されているため、"
               "読み取り専用でしか開けず、更新を保存できません。ブックの書き込みパスワードを"
               "外してから、もう一度実行してください");
}

Error cannot_open(const WorkbookPath& path, const CallFailure& failure) {
  const std::string description = file(path) + "を Excel で開けません: " + describe(failure);
  if (is_gone(failure) || is_busy(failure) || is_given_up(failure)) {
    return Error::passing(description);
  }
  return Error(description);
}

Error not_saved(const WorkbookPath& path) {
  return Error(file(path) +
               "は保存されませんでした。Excel は保存の指示を受けましたが、ブックは保存されていない"
               "ままです（ブックのマクロ Workbook_BeforeSave が保存を取り消した可能性があります）。"
               "ファイルは元のままです");
}

Error shown_meanwhile(const WorkbookPath& path) {
  return Error(file(path) +
               "は、更新の途中で画面に開かれたため、保存していません。ブックは開いたままです");
}

Error save_failure(const WorkbookPath& path, const CallFailure& failure,
                   const SaveConditions& conditions) {
  const std::string cannot = file(path) + "を保存できません。";
  if (is_gone(failure)) return Error::workbook_gone(cannot + describe(failure));
  if (is_busy(failure) || is_given_up(failure)) return Error::passing(cannot + describe(failure));
  switch (cause_of(failure, conditions)) {
    case SaveCause::kNoSpace:
      return Error::passing(cannot +
                            "ファイルのあるドライブの空き容量が足りません。空きを増やしてから、"
                            "もう一度実行してください" +
                            excels_words(failure));
    case SaveCause::kNoPermission:
      return Error(cannot +
                   "このファイルか、ファイルのあるフォルダーに書き込む権限がありません"
                   "（読み取り専用のファイルか、書き込みの許可がないフォルダーです）" +
                   excels_words(failure));
    case SaveCause::kLocked:
      return Error::passing(
          cannot +
          "ほかのプログラムがファイルを使用中のため（ロックされています）、"
          "書き込めません。そのプログラムが終わってから、もう一度実行してください" +
          excels_words(failure));
    case SaveCause::kUnknown:
      break;
  }
  return Error(file(path) + "を保存できません: " + describe(failure));
}

}  // namespace marrowfen::excel
