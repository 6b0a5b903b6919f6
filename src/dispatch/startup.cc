#include "dispatch/startup.h"

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/pending_call.h"
#include "base/services.h"
#include "base/text.h"
#include "dispatch/rate.h"
#include "host/workbook.h"
#include "refresh/full_refresh.h"
#include "refresh/position_refresh.h"
#include "refresh/progress.h"
#include "refresh/quotes_asked_early.h"
#include "refresh/watch_list_refresh.h"
#include "ui/ui.h"

namespace marrowfen {

const char* const kInstructionMessage =
    "「Pellucine.xlsm」がアクティブになっていません！\n"
    "株価を更新する場合は「Pellucine.xlsm」をアクティブにして\n"
    "「Marrowfen.exe」ファイルを起動し、表示されたラジオボタンの\n"
    "ウインドウで更新したいシートを選択して「実行」ボタンを押してください。";
const char* const kCompletionMessage = "終了しました";
const char* const kAlreadyRunningMessage =
    "このブックは、いま別の Marrowfen が更新しています。その更新が終わってから、"
    "もう一度実行してください";
const char* const kWaitingForTurnLine =
    "同じ表計算ソフトの別のブックの更新が終わるのを待っています";
const char* const kWaitingForTurn = "同じ表計算ソフトで開いている別のブックの更新の終了";
const char* const kTurnTimedOut =
    "同じ表計算ソフトで開いている別のブックの更新が 15 分たっても終わらないため、"
    "このブックの更新を取りやめました。その更新が終わってから、もう一度実行してください";

namespace {

// A refresh of the run: the sheet it works on (none for the full refresh,
// which looks up its own four) and the rate.
using Refresh = std::function<void(const Services&, Sheet*, std::optional<double>)>;

Refresh full_refresh() {
  return [](const Services& s, Sheet*, std::optional<double> price) { FullRefresh(s).run(price); };
}

template <typename Component>
Refresh refresh_of() {
  return [](const Services& s, Sheet* sheet, std::optional<double> price) {
    Component(s).run(*sheet, price);
  };
}

Refresh watch_list(WatchListMacros macros) {
  return [macros](const Services& s, Sheet* sheet, std::optional<double> price) {
    WatchListRefresh(s, macros).run(*sheet, price);
  };
}

// The symbols a refresh will ask for first, read from its sheet before it
// starts (none where its own macros decide them, as a sort does).
using Listed = std::vector<std::string> (*)(Sheet&);

struct Route {
  std::string_view key;
  Refresh refresh;
  bool on_active_sheet;  // works on the sheet active at the start
  Listed listed = nullptr;
};

// MY_NAME, compared by exact text.
const Route* find_route(const std::string& my_name) {
  static const Route kRoutes[] = {
      {"all", full_refresh(), false},
      {"保有株管理", refresh_of<HoldingsRefresh>(), true},
      {"損益管理", refresh_of<ProfitLossRefresh>(), true},
      {"買いウォッチ", watch_list(kBuyWatchList), true, &WatchListRefresh::listed_symbols},
      {"売りウォッチ", watch_list(kSellWatchList), true, &WatchListRefresh::listed_symbols},
      {"ティッカー一覧", full_refresh(), false},
  };
  for (const Route& r : kRoutes) {
    if (r.key == my_name) return &r;
  }
  return nullptr;
}

// The selection window's options: the sheet looked up and activated first
// (none for the full refresh) and its refresh.
struct Option {
  const char* sheet;
  Refresh refresh;
  Listed listed = nullptr;
};

const Option& option_of(int choice) {
  static const Option kOptions[] = {
      {nullptr, full_refresh()},
      {"保有株管理", refresh_of<HoldingsRefresh>()},
      {"損益管理", refresh_of<ProfitLossRefresh>()},
      {"買いウォッチ", watch_list(kBuyWatchList), &WatchListRefresh::listed_symbols},
      {"売りウォッチ", watch_list(kSellWatchList), &WatchListRefresh::listed_symbols},
  };
  if (choice < 1 || choice > 5) throw Error("更新の選択が正しくありません");
  return kOptions[choice - 1];
}

// The rate's requests go out as the run starts, on a thread of their own,
// while the office is reached and the workbook read; whatever the rate's
// fate, its box comes first, as it always has.
std::future<double> rate_requested(RunContext& parts) {
  return std::async(std::launch::async,
                    [&parts] { return lookup_rate(parts.clock, parts.market); });
}

std::optional<double> rate_or_message(RunContext& parts, std::future<double>& rate) {
  try {
    return rate.get();
  } catch (const std::exception& e) {
    parts.ui.info_box(std::string("ドル円レートが取得できません！\n") + e.what());
    return std::nullopt;
  }
}

// What a run works on, taken once at its start: whatever the user clicks
// later (another sheet, another workbook with the same sheets), the run stays
// on these.
struct Start {
  std::unique_ptr<Workbook> workbook;
  bool portfolio = false;        // its first sheet is "取引履歴"
  std::unique_ptr<Sheet> sheet;  // a direct route's sheet: the one active now
  // A direct route's hold on the workbook (held until the run ends), or
  // nothing when another run holds it.
  std::unique_ptr<RunGuard> guard;
};

Start attach(RunContext& parts, const Route* route) {
  Start start;
  start.workbook = parts.host().active_workbook();
  start.portfolio =
      start.workbook->sheet_count() >= 1 && start.workbook->sheet_at(1)->name() == "取引履歴";
  if (start.portfolio && route != nullptr) {
    start.guard = parts.guard(start.workbook->identity());
    if (start.guard && route->on_active_sheet) start.sheet = start.workbook->active_sheet();
  }
  return start;
}

// One run of a workbook at a time: a second start touches nothing.
std::unique_ptr<RunGuard> guard_workbook(RunContext& parts, Workbook& workbook) {
  auto guard = parts.guard(workbook.identity());
  if (!guard) throw Error(kAlreadyRunningMessage);
  return guard;
}

// A refused start needs no rate: the requests already on their way are given
// up, so that its box comes at once, and their answer is dropped, box and all.
void abandon(RunContext& parts, std::future<double>& rate) {
  parts.market.abandon();
  try {
    rate.get();
  } catch (const std::exception&) {
  }
}

// The application's turn (see take_turn) when it is free now: a guard, or
// none where there is no turn to take (an application that cannot tell, a
// context without guards); nothing when another run has it.
std::optional<std::unique_ptr<RunGuard>> turn_if_free(RunContext& parts, Workbook& workbook) {
  const std::string application = workbook.application();
  if (application.empty() || !parts.application_guard) return std::unique_ptr<RunGuard>();
  if (auto turn = parts.application_guard(application)) return turn;
  return std::nullopt;
}

// Two runs in one application take turns: a workbook's macros may work on
// the application's active workbook, which the other run may have brought to
// the front. The second waits, saying so in its progress window and in the
// notice, whose 中止 ends it; the first run's own bounds end its turn.
std::unique_ptr<RunGuard> take_turn(RunContext& parts, Workbook& workbook,
                                    ProgressWindow& progress) {
  if (auto turn = turn_if_free(parts, workbook)) return std::move(*turn);
  const std::string application = workbook.application();
  progress.show_progress(0, 0, kWaitingForTurnLine);
  const PendingCall waiting([] { return std::string(kWaitingForTurn); }, Notice::kAtOnce);
  constexpr auto kLook = std::chrono::milliseconds(250);
  for (auto waited = kLook - kLook; waited < kTurnPatience; waited += kLook) {
    parts.pause(kLook);
    if (auto turn = parts.application_guard(application)) return turn;
  }
  throw Error(kTurnTimedOut);
}

// Once the run has its turn, a watch list's records are asked for at once:
// their replies come in while the rate is looked up, the sheet's opening
// macro runs and the list is read again, and the walk takes them if it lists
// the same symbols. A list that cannot be read now is left to the walk, which
// reports it.
void ask_early(QuotesAskedEarly& market, Listed listed, Sheet* sheet) {
  if (listed == nullptr || sheet == nullptr) return;
  try {
    market.ask(listed(*sheet));
  } catch (const std::exception&) {
  }
}

// A direct route on a watch list takes the application's turn at once when it
// is free, and asks for the list's records before the rate is known. One that
// finds the application busy asks nothing yet: it waits for its turn after
// the rate, in its progress window.
std::optional<std::unique_ptr<RunGuard>> early_turn(RunContext& parts, const Start& start,
                                                    const Route& route, QuotesAskedEarly& market) {
  if (route.listed == nullptr || !start.sheet) return std::nullopt;
  auto turn = turn_if_free(parts, *start.workbook);
  if (turn) ask_early(market, route.listed, start.sheet.get());
  return turn;
}

// The walks' reports as the progress window's bar and line:
// "買いウォッチ 42 / 100 AAPL".
class ProgressLines final : public Progress {
 public:
  explicit ProgressLines(ProgressWindow& window) : window_(window) {}
  void at_row(std::string_view sheet, int done, int total, std::string_view symbol) override {
    std::string line =
        std::string(sheet) + " " + std::to_string(done) + " / " + std::to_string(total);
    if (!symbol.empty()) line.append(" ").append(excerpt(symbol, 24));
    window_.show_progress(done, total, line);
  }

 private:
  ProgressWindow& window_;
};

// The selection window's run action for a choice from 1 to 5: the progress
// window, the sheet looked up in the run's workbook and activated, its
// refresh, and any failure in the error box. The guard is taken when the user
// runs, not while the window is open.
void run_selected(RunContext& parts, Workbook& workbook, int choice, std::optional<double> price,
                  std::unique_ptr<RunGuard>& guard, std::unique_ptr<RunGuard>& turn) {
  const Option& option = option_of(choice);
  guard = guard_workbook(parts, workbook);
  // Closed on every path out of here, also when the error box itself fails.
  auto progress = parts.ui.show_updating_window(Appearance::kAtOnce);
  try {
    turn = take_turn(parts, workbook, *progress);
    std::unique_ptr<Sheet> sheet;
    if (option.sheet != nullptr) {
      sheet = workbook.sheet(option.sheet);
      sheet->activate();
    }
    QuotesAskedEarly market(parts.market);
    ask_early(market, option.listed, sheet.get());
    ProgressLines lines(*progress);
    option.refresh(Services{workbook, market, parts.clock, &lines}, sheet.get(), price);
  } catch (const std::exception& e) {
    parts.ui.error_box(std::string("処理中にエラーが発生しました:\n") + e.what());
  }
  progress->close();
}

}  // namespace

void run_program(RunContext& parts) {
  auto rate = rate_requested(parts);
  const std::string my_name = parts.env.get("MY_NAME").value_or("");
  const Route* route = find_route(my_name);
  Start start;
  std::exception_ptr unreachable;  // reported after the rate, as before
  try {
    start = attach(parts, route);
  } catch (...) {
    unreachable = std::current_exception();
  }
  if (!unreachable && start.portfolio && route != nullptr && !start.guard) {
    abandon(parts, rate);
    throw Error(kAlreadyRunningMessage);
  }
  if (!unreachable && !start.portfolio) {
    abandon(parts, rate);
    parts.ui.info_box(kInstructionMessage);
    return;
  }
  QuotesAskedEarly market(parts.market);
  std::optional<std::unique_ptr<RunGuard>> turn_at_once;
  if (!unreachable && route != nullptr) turn_at_once = early_turn(parts, start, *route, market);
  const std::optional<double> price = rate_or_message(parts, rate);
  if (unreachable) std::rethrow_exception(unreachable);
  // Held until the work is done: a click on the button while the completion
  // box is up starts a new run.
  std::unique_ptr<RunGuard> guard = std::move(start.guard);
  std::unique_ptr<RunGuard> turn;
  if (route != nullptr) {
    // Started from the workbook's button a run may take a minute on a slow
    // network; past a second it shows the progress window, so that the user
    // knows it is working.
    auto progress = parts.ui.show_updating_window(Appearance::kAfterAMoment);
    ProgressLines lines(*progress);
    if (turn_at_once) {
      turn = std::move(*turn_at_once);
    } else {
      turn = take_turn(parts, *start.workbook, *progress);
      ask_early(market, route->listed, start.sheet.get());
    }
    route->refresh(Services{*start.workbook, market, parts.clock, &lines}, start.sheet.get(),
                   price);
    progress->close();
  } else if (const auto choice = parts.ui.select()) {
    run_selected(parts, *start.workbook, *choice, price, guard, turn);
  }
  // The work is done: the workbook is let go (Excel gives the user back the
  // window they had in front) and so are the guards.
  start.sheet.reset();
  start.workbook.reset();
  turn.reset();
  guard.reset();
  parts.ui.info_box(kCompletionMessage);
}

int run_reported(RunContext& parts, std::ostream& err) {
  try {
    run_program(parts);
    return 0;
  } catch (const std::exception& e) {
    const std::string description = e.what();
    err << "marrowfen: " << description << std::endl;
    try {
      parts.ui.error_box(description);
    } catch (const std::exception& box) {
      err << "marrowfen: " << box.what() << std::endl;
    }
    return 1;
  }
}

}  // namespace marrowfen
