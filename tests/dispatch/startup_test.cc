#include "dispatch/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>

#include "fakes/portfolio.h"

namespace marrowfen::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kDone = std::string("info ") + kCompletionMessage;

class Startup : public ::testing::Test {
 public:
  void SetUp() override {
    w.clock.utc = std::chrono::sys_days{ymd(2025, 6, 3)};  // Tuesday in Japan
    w.market.bars["USDJPY=X"] = {{ymd(2025, 6, 2), 143.456}};
    w.market.records["AAPL"] = record({{"regularMarketPrice", 190.5}});
    for (const char* s : {"売りウォッチ", "買いウォッチ"}) w.host.put(s, "A5", "AAPL");
    for (const char* s : {"損益管理", "保有株管理"}) {
      w.host.put(s, "B5", "AAPL");
      w.host.put(s, "F5", 1.0);
    }
    w.host.set_active("取引履歴");
  }
  void my_name(const char* v) { env.vars["MY_NAME"] = v; }
  // The guards taken, by identity; a workbook in `held` is being refreshed
  // by another run.
  RunContext context() {
    return RunContext{
        [this]() -> Host& { return w.host; },
        w.market,
        w.clock,
        env,
        ui,
        [this](std::string_view identity) -> std::unique_ptr<RunGuard> {
          guards_taken.emplace_back(identity);
          if (held.count(std::string(identity))) return nullptr;
          return std::make_unique<LoggedGuard>(*this, identity);
        },
        [this](std::string_view application) -> std::unique_ptr<RunGuard> {
          guard_log.push_back(at_event("turn " + std::string(application)));
          if (busy_looks > 0 && busy_looks-- > 0) return nullptr;
          return std::make_unique<LoggedGuard>(*this, application);
        },
        [this](std::chrono::milliseconds) { guard_log.push_back(at_event("pause")); }};
  }
  // "what @n": what happened to the guards while the windows had shown n events.
  std::string at_event(const std::string& what) {
    return what + " @" + std::to_string(ui.events.size());
  }
  // Says in guard_log when it is let go.
  class LoggedGuard : public RunGuard {
   public:
    LoggedGuard(Startup& test, std::string_view what) : test_(test), what_(what) {}
    ~LoggedGuard() override { test_.guard_log.push_back(test_.at_event("release " + what_)); }

   private:
    Startup& test_;
    std::string what_;
  };
  int busy_looks = 0;
  std::vector<std::string> guard_log;
  void run() {
    RunContext parts = context();
    run_program(parts);
  }
  // Which quote sheets got a price in row 5.
  std::vector<std::string> refreshed() {
    std::vector<std::string> out;
    for (const char* s : {"売りウォッチ", "買いウォッチ"}) {
      if (w.host.cell(s, "C5").has_data()) out.push_back(s);
    }
    for (const char* s : {"損益管理", "保有株管理"}) {
      if (w.host.cell(s, "G5").has_data()) out.push_back(s);
    }
    return out;
  }
  World w;
  FakeEnvironment env;
  FakeUi ui;
  std::set<std::string> held;
  std::vector<std::string> guards_taken;
};

struct RouteCase {
  const char* value;  // nullptr: unset
  std::vector<std::string> sheets;
  bool selection;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
  if (c.value) {
    *os << '"' << c.value << '"';
  } else {
    *os << "unset";
  }
}

class Routing : public Startup, public ::testing::WithParamInterface<RouteCase> {};

const std::vector<std::string> kAll = {"売りウォッチ", "買いウォッチ", "損益管理", "保有株管理"};

TEST_P(Routing, RoutesByExactValueOfMyName) {
  const RouteCase& c = GetParam();
  if (c.value) my_name(c.value);
  // A direct route to one sheet works on the sheet already active.
  if (c.sheets.size() == 1) w.host.set_active(c.sheets[0]);
  run();
  EXPECT_EQ(refreshed(), c.sheets);
  // A direct route's progress window comes up only if the run takes a while.
  const std::vector<std::string> expected_ui =
      c.selection ? std::vector<std::string>{"select", kDone}
                  : std::vector<std::string>{"progress later", "progress close", kDone};
  EXPECT_EQ(ui.events, expected_ui);
  EXPECT_THAT(w.host.trace({HostOp::kLookup}),
              ::testing::Not(::testing::Contains("lookup ティッカー一覧")));
}

INSTANTIATE_TEST_SUITE_P(MyName, Routing,
                         ::testing::Values(RouteCase{"all", kAll, false},
                                           RouteCase{"ティッカー一覧", kAll, false},
                                           RouteCase{"保有株管理", {"保有株管理"}, false},
                                           RouteCase{"損益管理", {"損益管理"}, false},
                                           RouteCase{"買いウォッチ", {"買いウォッチ"}, false},
                                           RouteCase{"売りウォッチ", {"売りウォッチ"}, false},
                                           RouteCase{"ALL", {}, true}, RouteCase{" all", {}, true},
                                           RouteCase{"全シート更新", {}, true},
                                           RouteCase{"資産推移", {}, true}, RouteCase{"", {}, true},
                                           RouteCase{nullptr, {}, true}));

TEST_F(Startup, DirectRouteRefreshesTheActiveSheetWithoutActivating) {
  my_name("保有株管理");
  w.host.set_active("損益管理");
  run();
  EXPECT_EQ(refreshed(), std::vector<std::string>{"損益管理"});
  EXPECT_TRUE(w.host.trace({HostOp::kActivate}).empty());
  EXPECT_EQ(w.host.cell("損益管理", "A2"), CellValue(143.46));
}

TEST_F(Startup, AWorkbookOfAnotherKindGetsTheInstructionAndNothingIsWritten) {
  w.host.data("取引履歴").name = "メモ";
  w.host.add_sheet("取引履歴");
  my_name("all");
  run();
  EXPECT_THAT(ui.events, ElementsAre(std::string("info ") + kInstructionMessage));
  EXPECT_TRUE(w.host.trace().empty());
  EXPECT_THAT(kInstructionMessage, HasSubstr("「Marrowfen.exe」ファイルを起動し"));
  // Its box waits for no request still on its way.
  EXPECT_EQ(w.market.abandoned, 1);
}

TEST_F(Startup, AFailedRateIsReportedAndTheRunGoesOnWithoutIt) {
  w.market.failing.insert("USDJPY=X");
  w.host.put("買いウォッチ", "A2", 140.0);
  ui.choice = 4;
  run();
  ASSERT_EQ(ui.events.size(), 5u);
  EXPECT_THAT(ui.events[0], HasSubstr("info ドル円レートが取得できません！\nUSDJPY=X"));
  EXPECT_THAT(ui.events,
              ElementsAre(ui.events[0], "select", "progress open", "progress close", kDone));
  EXPECT_EQ(refreshed(), std::vector<std::string>{"買いウォッチ"});
  EXPECT_EQ(w.host.cell("買いウォッチ", "A2"), CellValue(140.0));
}

TEST_F(Startup, MissingPreviousCloseNamesTheField) {
  w.market.bars["USDJPY=X"] = {};
  w.market.records["USDJPY=X"] = record({});
  my_name("売りウォッチ");
  w.host.set_active("売りウォッチ");
  run();
  EXPECT_EQ(ui.events.front(), "info ドル円レートが取得できません！\n'previousClose'");
  EXPECT_EQ(ui.events.back(), kDone);
}

TEST_F(Startup, TheRateIsLookedUpBeforeAttachingToTheWorkbook) {
  w.host.no_workbook = true;
  w.market.failing.insert("USDJPY=X");
  EXPECT_THROW(run(), Error);
  EXPECT_EQ(w.market.requests.front(), "bars USDJPY=X 7d 1d");
  EXPECT_EQ(ui.events.size(), 1u);  // the rate message, and no completion
}

TEST_F(Startup, SelectionActivatesTheChosenSheetBeforeItsRefresh) {
  ui.choice = 3;
  run();
  EXPECT_EQ(w.host.trace({HostOp::kActivate, HostOp::kMacro}).front(), "activate 損益管理");
  EXPECT_EQ(refreshed(), std::vector<std::string>{"損益管理"});
  EXPECT_THAT(ui.events, ElementsAre("select", "progress open", "progress close", kDone));
}

// A watch list's records are asked for as soon as the run has its turn,
// before the sheet's opening macro; a list that macro changes is the one the
// walk asks for and writes.
TEST_F(Startup, AWatchListsRecordsAreAskedForBeforeItsOpeningMacro) {
  for (const bool macro_changes_the_list : {false, true}) {
    for (const bool selected : {false, true}) {
      SCOPED_TRACE(std::string(macro_changes_the_list ? "changed" : "kept") +
                   (selected ? ", selected" : ", direct"));
      SetUp();
      w.market.streams.clear();
      w.market.records["MSFT"] = record({{"regularMarketPrice", 410.0}});
      w.host.put("買いウォッチ", "A6", "MSFT");
      if (selected) {
        ui.choice = 4;
        env.vars.erase("MY_NAME");
      } else {
        my_name("買いウォッチ");
        w.host.set_active("買いウォッチ");
      }
      std::vector<std::string> asked_before_the_macro;
      w.host.macro_effects["py買いイベント停止"] = [&](FakeHost& h, auto&) {
        asked_before_the_macro = w.market.streams;
        if (macro_changes_the_list) h.put("買いウォッチ", "A6", "AAPL");
      };
      run();
      EXPECT_THAT(asked_before_the_macro, ElementsAre("AAPL MSFT"));
      if (macro_changes_the_list) {
        EXPECT_THAT(w.market.streams, ElementsAre("AAPL MSFT", "AAPL AAPL"));
        EXPECT_EQ(w.host.cell("買いウォッチ", "C6"), CellValue(190.5));
      } else {
        EXPECT_THAT(w.market.streams, ElementsAre("AAPL MSFT"));
        EXPECT_EQ(w.host.cell("買いウォッチ", "C6"), CellValue(410.0));
      }
    }
  }
}

TEST_F(Startup, SelectionOfAllActivatesEachSheetItself) {
  ui.choice = 1;
  run();
  EXPECT_EQ(refreshed().size(), 4u);
  EXPECT_EQ(w.host.trace({HostOp::kActivate}).front(), "activate 売りウォッチ");
}

TEST_F(Startup, CancellingStillEndsWithTheCompletionMessage) {
  ui.choice = std::nullopt;
  run();
  EXPECT_THAT(ui.events, ElementsAre("select", kDone));
  EXPECT_TRUE(w.host.trace().empty());
}

TEST_F(Startup, AFailedSelectedRefreshShowsTheErrorBoxWhileProgressIsOpen) {
  w.market.failing.insert("AAPL");
  ui.choice = 2;
  run();
  ASSERT_EQ(ui.events.size(), 5u);
  EXPECT_EQ(ui.events[1], "progress open");
  EXPECT_THAT(ui.events[2], HasSubstr("error 処理中にエラーが発生しました:\nAAPL"));
  EXPECT_EQ(ui.events[3], "progress close");
  EXPECT_EQ(ui.events[4], kDone);
}

TEST_F(Startup, AFailingErrorBoxStillClosesTheProgressWindow) {
  w.market.failing.insert("AAPL");
  ui.choice = 5;
  ui.error_box_fails = true;
  EXPECT_THROW(run(), Error);
  EXPECT_EQ(ui.events.back(), "progress close");
}

TEST_F(Startup, AFailedDirectRouteEndsTheRunWithoutCompletion) {
  w.market.failing.insert("AAPL");
  my_name("all");
  EXPECT_THROW(run(), Error);
  EXPECT_THAT(ui.events, ElementsAre("progress later", "progress close"));
  EXPECT_TRUE(w.host.cell("買いウォッチ", "C5").is_empty());  // stopped at the sell list
}

TEST_F(Startup, ADirectRouteShowsWhereItIs) {
  my_name("買いウォッチ");
  w.host.set_active("買いウォッチ");
  w.host.put("買いウォッチ", "A6", "AAPL");
  run();
  EXPECT_THAT(ui.progress_lines, ElementsAre("買いウォッチ 1 / 2 AAPL", "買いウォッチ 2 / 2 AAPL"));
}

// Whatever fails where no window reports it ends in the error box, with the
// same line on standard error, status 1 and never the completion message.
TEST_F(Startup, EveryUnreportedFailureEndsInTheErrorBox) {
  const struct {
    const char* name;
    std::function<void(Startup&)> arrange;
    const char* description;
  } cases[] = {
      {"failing direct route",
       [](Startup& t) { t.w.market.failing.insert("AAPL"), t.my_name("all"); },
       "AAPL の株価を取得できません"},
      {"no workbook", [](Startup& t) { t.w.host.no_workbook = true; },
       "アクティブなブックがありません"},
      {"failing error box of the selection",
       [](Startup& t) {
         t.w.market.failing.insert("AAPL");
         t.ui.choice = 5;
         t.ui.error_box_fails = true;
       },
       "エラーボックスを表示できません"},
  };
  for (const auto& c : cases) {
    SetUp();
    ui = FakeUi();
    w.host.no_workbook = false;
    w.market.failing.clear();
    env.vars.clear();
    c.arrange(*this);
    std::ostringstream err;
    RunContext parts = context();
    EXPECT_EQ(run_reported(parts, err), 1) << c.name;
    EXPECT_THAT(err.str(), HasSubstr(std::string("marrowfen: ") + c.description)) << c.name;
    EXPECT_THAT(ui.events, ::testing::Not(::testing::Contains(kDone))) << c.name;
    if (!ui.error_box_fails) {
      EXPECT_THAT(ui.events.back(), HasSubstr(std::string("error ") + c.description)) << c.name;
    }
  }
}

TEST_F(Startup, ARunThatEndsNormallyGivesZero) {
  ui.choice = std::nullopt;
  std::ostringstream err;
  RunContext parts = context();
  EXPECT_EQ(run_reported(parts, err), 0);
  EXPECT_EQ(err.str(), "");
}

// The run takes its workbook and a direct route's sheet once, at the start;
// the user's clicks during the run change neither.
TEST_F(Startup, AClickOnAnotherSheetDuringADirectRouteChangesNothing) {
  my_name("保有株管理");
  w.host.set_active("保有株管理");
  w.clock.local = at(2025, 7, 9, 10, 0, 0);  // a snapshot is due
  fill_totals(w.host, 150.0);
  // The user clicks the profit-and-loss tab while the first macro runs.
  w.host.macro_effects["py保有株管理フィルタ解除"] = [](FakeHost& h, auto&) {
    h.set_active("損益管理");
  };
  w.host.workbooks_taken = 0;
  run();
  EXPECT_EQ(refreshed(), std::vector<std::string>{"保有株管理"});
  EXPECT_EQ(w.host.cell("損益管理", "A2"), CellValue());
  // The next macro meets its own sheet again.
  const auto steps = w.host.trace({HostOp::kActivate, HostOp::kMacro});
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[1], "activate 保有株管理");
  // The snapshot is the holdings', on the asset history.
  EXPECT_TRUE(w.host.cell("資産推移", "C16").is_date());
  EXPECT_THAT(steps, ::testing::Not(::testing::Contains("macro py個別株")));
  EXPECT_EQ(w.host.workbooks_taken, 1);
}

TEST_F(Startup, EachRouteTakesTheWorkbookOnce) {
  for (const char* name : {"all", "損益管理", ""}) {
    SetUp();
    w.host.workbooks_taken = 0;
    w.host.set_active("損益管理");
    my_name(name);
    ui.choice = 1;
    run();
    EXPECT_EQ(w.host.workbooks_taken, 1) << name;
    EXPECT_EQ(guards_taken, std::vector<std::string>{w.host.identity}) << name;
    guards_taken.clear();
  }
}

// A workbook another run is refreshing: nothing is touched, the box says so,
// and the run ends with status 1 without the completion message.
TEST_F(Startup, ASecondRunOfTheSameWorkbookTouchesNothing) {
  const struct {
    const char* my_name;
    std::optional<int> choice;
    bool rate_fails;  // a direct route that is refused drops the rate, box and all
  } cases[] = {{"損益管理", std::nullopt, false}, {"all", std::nullopt, true}, {"", 3, false}};
  for (const auto& c : cases) {
    SetUp();
    ui = FakeUi();
    ui.choice = c.choice;
    my_name(c.my_name);
    w.market.failing.clear();
    if (c.rate_fails) w.market.failing.insert("USDJPY=X");
    held.insert(w.host.identity);
    w.host.clear_log();
    w.market.requests.clear();
    std::ostringstream err;
    RunContext parts = context();
    EXPECT_EQ(run_reported(parts, err), 1) << c.my_name;
    EXPECT_TRUE(w.host.trace().empty()) << c.my_name;
    EXPECT_EQ(w.market.requests, std::vector<std::string>{"bars USDJPY=X 7d 1d"}) << c.my_name;
    EXPECT_EQ(ui.events.back(), std::string("error ") + kAlreadyRunningMessage) << c.my_name;
    EXPECT_THAT(ui.events, ::testing::Not(::testing::Contains(kDone))) << c.my_name;
    // A direct route is refused while the rate is on its way: given up.
    EXPECT_EQ(w.market.abandoned, c.choice ? 0 : 1) << c.my_name;
    w.market.abandoned = 0;
    if (c.choice) {
      EXPECT_THAT(ui.events, ElementsAre("select", ui.events.back()));
    } else {
      EXPECT_THAT(ui.events, ElementsAre(ui.events.back()));
    }
    held.clear();
  }
}

// The button clicked again while the completion box is up starts a new run:
// both guards are let go before the box.
TEST_F(Startup, TheGuardsAreLetGoBeforeTheCompletionBox) {
  for (const char* route : {"all", ""}) {
    SetUp();
    ui = FakeUi();
    ui.choice = 1;
    guard_log.clear();
    my_name(route);
    run();
    ASSERT_EQ(ui.events.back(), kDone) << route;
    const std::string box = " @" + std::to_string(ui.events.size() - 1);
    EXPECT_THAT(guard_log, ::testing::IsSupersetOf(
                               {"release office 1" + box, "release " + w.host.identity + box}))
        << route;
  }
}

// Another run is refreshing another workbook of the same application: this
// one waits, saying so, and writes nothing until its turn comes.
TEST_F(Startup, AStartInABusyApplicationWaitsForItsTurn) {
  for (const std::string route : {"買いウォッチ", "all", ""}) {
    SetUp();
    w.market.streams.clear();
    ui = FakeUi();
    ui.choice = 1;
    guard_log.clear();
    busy_looks = 2;
    w.host.clear_log();
    my_name(route.c_str());
    if (route == "買いウォッチ") w.host.set_active(route);
    std::vector<std::string> writes_at_turn;
    std::vector<std::string> quotes_at_turn;
    auto guard = context().application_guard;
    RunContext parts = context();
    parts.application_guard = [&](std::string_view application) {
      auto turn = guard(application);
      if (turn) {
        writes_at_turn = w.host.trace({HostOp::kWrite, HostOp::kMacro});
        quotes_at_turn = w.market.streams;
      }
      return turn;
    };
    run_program(parts);
    EXPECT_EQ(std::count_if(guard_log.begin(), guard_log.end(),
                            [](const std::string& e) { return e.starts_with("pause"); }),
              // A watch list's own looks once before the rate, to ask early.
              route == "買いウォッチ" ? 1 : 2)
        << route;
    EXPECT_TRUE(writes_at_turn.empty()) << route;
    EXPECT_TRUE(quotes_at_turn.empty()) << route;
    EXPECT_THAT(ui.progress_lines, ::testing::Contains(kWaitingForTurnLine)) << route;
    EXPECT_EQ(refreshed().size(), route == "買いウォッチ" ? 1u : 4u) << route;
    EXPECT_EQ(ui.events.back(), kDone) << route;
  }
}

TEST_F(Startup, TheSelectionWindowTakesNoGuardUntilTheUserRuns) {
  held.insert(w.host.identity);
  ui.choice = std::nullopt;
  run();
  EXPECT_THAT(ui.events, ElementsAre("select", kDone));
  EXPECT_TRUE(guards_taken.empty());
}

// The rate is asked for while the workbook is being reached, and its box
// still comes first, before anything the workbook decides.
TEST_F(Startup, TheRateIsAskedForWhileTheWorkbookIsReached) {
  std::mutex m;
  std::condition_variable cv;
  bool attached = false;
  bool waited_for_nothing = false;
  w.market.on_bars = [&] {
    std::unique_lock lock(m);
    waited_for_nothing = cv.wait_for(lock, std::chrono::seconds(5), [&] { return attached; });
  };
  RunContext parts = context();
  parts.host = [&]() -> Host& {
    {
      std::lock_guard lock(m);
      attached = true;
    }
    cv.notify_all();
    return w.host;
  };
  my_name("all");
  run_program(parts);
  EXPECT_TRUE(waited_for_nothing) << "the rate was asked for only after the workbook";
  EXPECT_EQ(ui.events.back(), kDone);
}

TEST_F(Startup, TheBoxesKeepTheirOrderWithTheRateAskedForAtStart) {
  const struct {
    const char* name;
    std::function<void(Startup&)> arrange;
    std::vector<std::string> events;  // "rate" stands for the rate-failure box
  } cases[] = {
      {"wrong first sheet",
       [](Startup& t) {
         t.w.host.data("取引履歴").name = "メモ";
         t.my_name("all");
       },
       {"info " + std::string(kInstructionMessage)}},
      {"wrong first sheet and no rate",
       [](Startup& t) {
         t.w.host.data("取引履歴").name = "メモ";
         t.w.market.failing.insert("USDJPY=X");
       },
       // Refused: the rate's requests are given up, box and all.
       {"info " + std::string(kInstructionMessage)}},
      {"no rate, a direct route",
       [](Startup& t) {
         t.w.market.failing.insert("USDJPY=X");
         t.my_name("買いウォッチ");
         t.w.host.set_active("買いウォッチ");
       },
       {"rate", "progress later", "progress close", kDone}},
      {"no rate, no workbook",
       [](Startup& t) {
         t.w.market.failing.insert("USDJPY=X");
         t.w.host.no_workbook = true;
       },
       {"rate", "error アクティブなブックがありません"}},
  };
  for (const auto& c : cases) {
    SetUp();
    ui = FakeUi();
    c.arrange(*this);
    std::ostringstream err;
    RunContext parts = context();
    run_reported(parts, err);
    std::vector<std::string> seen;
    for (const auto& e : ui.events) {
      seen.push_back(e.starts_with("info ドル円レートが取得できません！") ? "rate" : e);
    }
    EXPECT_EQ(seen, c.events) << c.name;
    w.host.data(w.host.at(0).name).name = "取引履歴";
    w.host.no_workbook = false;
    w.market.failing.clear();
    env.vars.clear();
  }
}

}  // namespace
}  // namespace marrowfen::testing
