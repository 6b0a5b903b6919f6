#include "host/excel/excel_host.h"

#include <objbase.h>
#include <oleauto.h>

#include <optional>
#include <thread>

#include "base/error.h"
#include "base/pending_call.h"
#include "host/excel/com_apartment.h"
#include "host/excel/excel_instances.h"
#include "host/excel/excel_objects.h"
#include "host/excel/message_filter.h"
#include "host/excel/text.h"

namespace marrowfen::excel {

namespace {

const char kStartExcel[] =
    "Excel が起動していません。Excel でブックを開いてから、もう一度起動してください";

// The workbook the program is for has this first sheet. The core checks it
// again on the workbook it is given; here it only picks among instances.
constexpr char kPortfolioFirstSheet[] = "取引履歴";

const char kNoWorkbook[] =
    "Excel は起動していますが、開いているブックがありません。"
    "Excel で「Pellucine.xlsm」を開いてから、もう一度起動してください";
const char kProtectedView[] =
    "ブックが保護ビューで開かれているため、書き込めません。"
    "Excel のブックの上に出ている黄色いバーの「編集を有効にする」を押してから、"
    "もう一度起動してください";

const char kAdministrator[] =
    "Excel の画面は開いていますが、このプログラムから Excel に接続できません。"
    "Excel が管理者として実行されている可能性があります。"
    "Excel をいったん閉じて通常どおり（管理者としてではなく）起動し直し、"
    "ブックを開いてから、もう一度起動してください";
const char kBusy[] =
    "Excel が処理中のため応答しません。"
    "セルへの入力中なら入力を終え（Enter キー）、ダイアログが開いていれば閉じてから、"
    "もう一度起動してください";
const char kPortfolioHidden[] =
    "ブック「Pellucine.xlsm」は、画面に表示されていない Excel で開かれています"
    "（スケジュールされた Marrowfen がいま更新しているか、ほかのプログラムが開いたままに"
    "しています）。その更新が終わってから、画面の Excel でブックを開いて、もう一度起動して"
    "ください。終わらないときは、タスク マネージャーで Excel を終了してください";
const char kPortfolioReadOnly[] =
    "ブック「Pellucine.xlsm」は読み取り専用で開かれているため、更新を保存できません"
    "（開いたときに、ほかのプログラムやスケジュールされた Marrowfen がそのファイルを使って"
    "いた可能性があります）。ブックを閉じて、読み取り専用でなく開き直してから、もう一度"
    "起動してください";

std::optional<Automation> object_in(const Automation& parent, std::string_view member) {
  Variant v;
  if (parent.try_get(member, {}, &v)) return std::nullopt;
  return Automation::in(v, parent.busy());
}

// Excel 2010 and later: the Protected View window in front, if any. While one
// is active, ActiveWorkbook is Nothing. Older versions lack the member.
bool in_protected_view(const Automation& application) {
  return object_in(application, "ActiveProtectedViewWindow").has_value();
}

// How well an instance fits, best first. The portfolio workbook in an
// instance nobody sees (a run with nobody at the screen has opened it in an
// instance of its own, or a program left one behind), or open read-only,
// is never refreshed: the user would not see it, or could not save it.
enum class Fit {
  kPortfolio,
  kPortfolioReadOnly,
  kPortfolioHidden,
  kProtectedView,
  kOtherWorkbook,
  kNoWorkbook
};

// A call of fit_of that failed; it never leaves attaching.
struct Unanswered {
  CallFailure failure;
};

Variant asked(const Automation& object, std::string_view member, Args args = {}) {
  Variant v;
  if (auto f = object.try_get(member, std::move(args), &v)) throw Unanswered{*f};
  return v;
}

// Application.Visible is False for an instance a program started and has
// not shown. Whatever else an instance nobody sees holds, it is not the
// user's: only its portfolio workbook counts (to say where that is), and
// anything else makes it no choice at all (nothing).
std::optional<Fit> fit_of(const Automation& application) {
  const bool visible = asked(application, "Visible").as_bool();
  const auto other = visible ? std::optional<Fit>(Fit::kOtherWorkbook) : std::nullopt;
  auto workbook = Automation::in(asked(application, "ActiveWorkbook"), application.busy());
  if (!workbook) {
    if (!visible) return std::nullopt;
    return in_protected_view(application) ? Fit::kProtectedView : Fit::kNoWorkbook;
  }
  const auto sheets = Automation::in(asked(*workbook, "Worksheets"), application.busy());
  if (!sheets || asked(*sheets, "Count").as_long() < 1) return other;
  Args first;
  first.push_back(Variant::integer(1));
  const auto sheet = Automation::in(asked(*sheets, "Item", std::move(first)), application.busy());
  const Variant name = sheet ? asked(*sheet, "Name") : Variant();
  if (name.type() != VT_BSTR || name.as_text() != kPortfolioFirstSheet) return other;
  if (!visible) return Fit::kPortfolioHidden;
  if (asked(*workbook, "ReadOnly").as_bool()) return Fit::kPortfolioReadOnly;
  return Fit::kPortfolio;
}

// Looks at the instances in the order of preference (on screen, then through
// their workbooks, then the one entered under the class) and keeps the one
// that fits best; the first that holds the portfolio workbook ends the search.
// An instance that answers busy is not waited for here: it is noted, and the
// next round asks it again.
class InstanceChoice {
 public:
  // False once the portfolio workbook has been found.
  bool offer(const ComPtr<IDispatch>& foothold) {
    if (!foothold || done()) return !done();
    try {
      // Window, Workbook and Application objects all know their Application.
      const auto application =
          Automation::in(asked(Automation(foothold, kAskOnce), "Application"), kAskOnce);
      if (!application) return true;
      for (const ComPtr<IDispatch>& seen : seen_) {
        if (same_object(seen.get(), application->raw())) return true;
      }
      seen_.push_back(application->handle());
      const std::optional<Fit> fit = fit_of(*application);
      if (fit && (!chosen_ || *fit < fit_)) {
        chosen_ = application->handle();
        fit_ = *fit;
      }
    } catch (const Unanswered& u) {
      if (is_busy(u.failure)) {
        busy_ = true;
      } else if (!failure_) {
        failure_ = describe(u.failure);
      }
    } catch (const Error& e) {
      if (!failure_) failure_ = e.description();
    }
    return !done();
  }

  bool done() const { return chosen_ && fit_ == Fit::kPortfolio; }
  const ComPtr<IDispatch>& chosen() const { return chosen_; }
  Fit fit() const { return fit_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  // One try per call: a busy instance must not hold up the others.
  static constexpr BusyRetry kAskOnce{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};

  std::vector<ComPtr<IDispatch>> seen_;
  ComPtr<IDispatch> chosen_;
  Fit fit_ = Fit::kNoWorkbook;
  bool busy_ = false;
  std::optional<std::string> failure_;
};

// One budget for every way in: an instance that answers busy (a cell being
// edited, a dialog open) is asked again, round after round, until it answers
// or `busy_budget` has passed since the start; meanwhile the notice names the
// wait "Excel への接続". With nothing found at all, Excel may still be
// entering itself in the running object table: `attach_wait`.
Automation choose_instance(const CLSID& clsid, const AttachOptions& options) {
  const PendingCall pending([] { return std::string("Excel への接続"); });
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    InstanceChoice choice;
    int unreachable = 0;
    for (const auto& window : instances_on_screen(&unreachable)) {
      if (!choice.offer(window)) break;
    }
    if (!choice.done()) {
      for (const auto& workbook : workbooks_in_running_objects()) {
        if (!choice.offer(workbook)) break;
      }
    }
    choice.offer(registered_instance(clsid));
    const auto waited = std::chrono::steady_clock::now() - start;
    if (choice.done()) return Automation(choice.chosen(), options.busy);
    if (choice.chosen() && !choice.busy()) {
      if (choice.fit() == Fit::kPortfolioHidden) throw Error::passing(kPortfolioHidden);
      if (choice.fit() == Fit::kPortfolioReadOnly) throw Error(kPortfolioReadOnly);
    }
    if (choice.busy()) {
      if (waited >= options.busy_budget) throw Error::passing(kBusy);
    } else if (choice.chosen()) {
      // The user's Excel is the one on screen that cannot be reached.
      if (unreachable > 0 && choice.fit() == Fit::kNoWorkbook) throw Error(kAdministrator);
      return Automation(choice.chosen(), options.busy);
    } else if (choice.failure()) {
      throw Error("Excel に接続できません: " + *choice.failure());
    } else if (waited >= options.attach_wait) {
      throw Error(unreachable > 0 ? kAdministrator : kStartExcel);
    }
    std::this_thread::sleep_for(choice.busy() ? options.busy.pause
                                              : std::chrono::milliseconds(250));
  }
}

class ExcelHost : public Host {
 public:
  explicit ExcelHost(const AttachOptions& options)
      : sync_folders_(options.sync_folders), attached_(std::make_unique<Attached>(options)) {}
  ExcelHost(const ExcelHost&) = delete;
  ExcelHost& operator=(const ExcelHost&) = delete;
  // COM references belong to the thread that attached. Should the host be
  // dropped on another thread, they are left as they are rather than
  // released from the wrong apartment; the process is ending then anyway.
  ~ExcelHost() override {
    if (GetCurrentThreadId() != thread_) (void)attached_.release();
  }

  std::unique_ptr<Workbook> active_workbook() override {
    const Automation& application = attached_->application;
    const PendingCall pending([] { return std::string("Excel の作業中のブックの確認"); });
    auto workbook = Automation::in(application.get("ActiveWorkbook"), application.busy());
    if (!workbook) throw Error(in_protected_view(application) ? kProtectedView : kNoWorkbook);
    return std::make_unique<ExcelWorkbook>(application, std::move(*workbook), sync_folders_);
  }

 private:
  struct Attached {
    explicit Attached(const AttachOptions& options)
        : filter(options.busy),
          application(choose_instance(class_of(options.application), options)) {}
    // Declared first: COM must be up before, and down only after, the rest.
    ComApartment apartment;
    MessageFilterScope filter;
    Automation application;
  };

  DWORD thread_ = GetCurrentThreadId();
  std::wstring sync_folders_;
  std::unique_ptr<Attached> attached_;
};

}  // namespace

std::unique_ptr<Host> attach_excel(const AttachOptions& options) {
  return std::make_unique<ExcelHost>(options);
}

}  // namespace marrowfen::excel
