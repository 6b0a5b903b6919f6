#include <string>

#include "base/error.h"
#include "base/pending_call.h"
#include "host/excel/excel_objects.h"
#include "host/excel/text.h"
#include "host/excel/workbook_path.h"
#include "host/excel/zone_mark.h"

namespace marrowfen::excel {

namespace {

// The code Excel gives when Application.Run cannot find or may not run the
// macro; its text is localised, so only the code is compared.
constexpr HRESULT kMacroUnavailable = static_cast<HRESULT>(0x800A03ECL);
// A run-time error inside the macro (VBA's "application-defined or
// object-defined error" family); it may come without any description.
constexpr HRESULT kMacroRuntimeError = static_cast<HRESULT>(0x800A9C68L);

// 'Book''s.xlsm'!macro: Run then looks in this workbook, whichever other
// workbooks are open with macros of the same name.
std::string qualified(const std::string& book, std::string_view macro) {
  std::string quoted;
  for (char c : book) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return "'" + quoted + "'!" + std::string(macro);
}

// Office blocks every macro of a file marked as from the internet, with no
// button to enable them; Run then fails as for a missing macro.
std::string blocked_macro(const std::string& name, const std::string& file, const CallFailure& f) {
  return name +
         "を実行できません。このブックのファイルはインターネットやメールから取得したものとして"
         "記録されているため、Office がマクロをブロックしています (" +
         hex_code(f.scode) + ")。ブックを閉じてから、エクスプローラーでファイル「" + file +
         "」を右クリックして「プロパティ」を開き、「全般」タブの「許可する」にチェックを入れて"
         "「OK」を押し、ブックを開き直してから、もう一度実行してください";
}

// `file` is the workbook's full name, looked at for the internet's mark only
// when the macro could not be run at all.
std::string macro_failure(std::string_view macro, const CallFailure& f, const std::string& file) {
  const std::string name = "マクロ「" + std::string(macro) + "」";
  if (f.hr == DISP_E_EXCEPTION && f.scode == kMacroUnavailable &&
      is_from_internet(zone_of_file(to_wide(file)))) {
    return blocked_macro(name, file, f);
  }
  if (f.hr == DISP_E_EXCEPTION && f.scode == kMacroUnavailable) {
    return name + "を実行できません（ブックにないか、マクロが無効になっています）: " + describe(f);
  }
  if (f.hr == DISP_E_EXCEPTION && f.scode == kMacroRuntimeError && f.description.empty()) {
    return name +
           "の実行中に VBA の実行時エラーが発生しました（Excel からエラーの説明はありません） (" +
           hex_code(f.scode) + ")。マクロの処理を確かめてください";
  }
  if (f.hr == DISP_E_EXCEPTION) return name + "が失敗しました: " + describe(f);
  return name + "を実行できません: " + describe(f);
}

// Worksheets.Item answers a name or position it does not know with
// DISP_E_BADINDEX (or raises VBA's "subscript out of range"); any other
// failure is not about the sheet at all.
bool is_missing(const CallFailure& f) {
  constexpr HRESULT kSubscriptOutOfRange = static_cast<HRESULT>(0x800A0009L);
  if (f.hr == DISP_E_EXCEPTION)
    return f.scode == DISP_E_BADINDEX || f.scode == kSubscriptOutOfRange;
  return f.hr == DISP_E_BADINDEX;
}

}  // namespace

ExcelWorkbook::~ExcelWorkbook() {
  if (GetCurrentThreadId() == thread_) book_->give_back_front();
}

std::string ExcelWorkbook::identity() {
  const std::string full_name = about(*book_, "ブックの場所を確認できません",
                                      [&] { return book_->workbook().get("FullName").as_text(); });
  const std::wstring wide = to_wide(full_name);
  if (!is_web_address(wide)) return full_name;
  const std::wstring synced = synced_file_of(wide, sync_folders_);
  return synced.empty() ? full_name : to_utf8(synced);
}

// Application.Hwnd is documented as Excel's top-level window; since Excel
// 2013 each workbook has a top-level window of its own, and which one Hwnd
// names may follow the workbook in front. The process that owns it is the
// instance whichever it is. Hwnd is a Long: a handle's 32 significant bits,
// sign-extended.
std::string ExcelWorkbook::application() {
  return about(*book_, "ブックを開いている Excel を確認できません", [&]() -> std::string {
    const long hwnd = book_->application().get("Hwnd").as_long();
    DWORD pid = 0;
    const HWND window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(hwnd));
    if (window == nullptr || GetWindowThreadProcessId(window, &pid) == 0 || pid == 0) return {};
    return "excel:" + std::to_string(pid);
  });
}

int ExcelWorkbook::sheet_count() {
  return about(*book_, "ブックのシートを数えられません", [&] {
    return static_cast<int>(book_->workbook().object("Worksheets").get("Count").as_long());
  });
}

std::unique_ptr<Sheet> ExcelWorkbook::sheet_at(int index) {
  Args args;
  args.push_back(Variant::integer(index));
  const std::string what = "ブックの " + std::to_string(index) + " 番目のシート";
  auto found = item(std::move(args), what + "を開けません");
  if (!found) throw Error("ブックに " + std::to_string(index) + " 番目のシートがありません");
  return std::make_unique<ExcelSheet>(book_, std::move(*found));
}

std::unique_ptr<Sheet> ExcelWorkbook::sheet(std::string_view name) {
  Args args;
  args.push_back(Variant::text(name));
  auto found = item(std::move(args), "シート「" + std::string(name) + "」を開けません");
  if (!found) throw Error("シート「" + std::string(name) + "」がブックにありません");
  return std::make_unique<ExcelSheet>(book_, std::move(*found), std::string(name));
}

std::unique_ptr<Sheet> ExcelWorkbook::active_sheet() {
  auto active = about(*book_, "作業中のシートを確認できません", [&] {
    return Automation::in(book_->workbook().get("ActiveSheet"), book_->busy());
  });
  if (!active) throw Error("作業中のシートが分かりません");
  return std::make_unique<ExcelSheet>(book_, std::move(*active));
}

// The sheet, or nothing when the workbook has none of that name or position;
// any other failure is described as what it is (`what`).
std::optional<Automation> ExcelWorkbook::item(Args args, const std::string& what) {
  return about(*book_, what, [&]() -> std::optional<Automation> {
    Variant found;
    if (auto f = book_->workbook().object("Worksheets").try_get("Item", std::move(args), &found)) {
      if (is_missing(*f)) return std::nullopt;
      if (is_gone(*f)) throw Error::workbook_gone(describe(*f));
      throw Error(describe(*f));
    }
    return Automation::in(found, book_->busy());
  });
}

void ExcelWorkbook::run_macro(std::string_view name) { run(name, {}); }

void ExcelWorkbook::run_macro(std::string_view name, const DateTime& arg) {
  Args args;
  args.push_back(Variant::date(arg));
  run(name, std::move(args));
}

// The workbook is asked for its name first: Run with the name of a workbook
// no longer open would look for it on disk. Its macros work on Excel's
// active workbook and sheet, so it is brought to the front for them.
void ExcelWorkbook::run(std::string_view name, Args args) {
  const PendingCall mark([macro = std::string(name)] { return "マクロ「" + macro + "」の実行"; });
  const std::string what = "マクロ「" + std::string(name) + "」を実行できません";
  const std::string book = about(*book_, what, [&] {
    book_->before_macro();
    return book_->name();
  });
  args.insert(args.begin(), Variant::text(qualified(book, name)));
  Variant ignored;
  if (auto f = book_->application().try_call("Run", std::move(args), &ignored)) {
    if (is_gone(*f)) {
      if (auto why = book_->gone(what)) throw *why;
    }
    std::string file;
    if (f->hr == DISP_E_EXCEPTION && f->scode == kMacroUnavailable) {
      Variant full_name;
      if (!book_->workbook().try_get("FullName", {}, &full_name) && full_name.type() == VT_BSTR) {
        file = full_name.as_text();
      }
    }
    // Excel that kept answering busy until the run gave up may answer a
    // later try; a macro that could not run, or failed, will fail again.
    if (is_busy(*f) || is_given_up(*f)) throw Error::passing(macro_failure(name, *f, file));
    throw Error(macro_failure(name, *f, file));
  }
}

}  // namespace marrowfen::excel
