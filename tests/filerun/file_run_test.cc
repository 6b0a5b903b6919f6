// The refresh of a named workbook file with nobody at the screen, against the
// in-memory host: what is saved when, what is closed, the statuses and lines.
#include "filerun/file_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "fakes/portfolio.h"
#include "host/workbook.h"

namespace marrowfen::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The file as the platform's opener hands it over: the fake host's workbook,
// and what the run asked of it.
class FakeFile : public WorkbookFile {
 public:
  FakeFile(FakeHost& host, bool was_open, bool unsaved, std::vector<std::string>& events)
      : workbook_(host.active_workbook()),
        was_open_(was_open),
        unsaved_(unsaved),
        events_(events) {}
  Workbook& workbook() override { return *workbook_; }
  bool was_open() override { return was_open_; }
  bool had_unsaved_changes() override { return unsaved_; }
  bool shown_to_user() override { return shown; }
  void save() override { events_.push_back("save"); }
  void close() override { events_.push_back("close"); }
  void abandon() override {
    const std::lock_guard lock(abandon_mutex);
    abandoned = true;
    abandon_signal.notify_all();
  }

  std::mutex abandon_mutex;
  std::condition_variable abandon_signal;
  bool abandoned = false;
  bool shown = false;

 private:
  std::unique_ptr<Workbook> workbook_;
  bool was_open_;
  bool unsaved_;
  std::vector<std::string>& events_;
};

// A try's own quote client: the fake market, reached through a handle that
// the try drops at its end.
class MarketHandle : public MarketData {
 public:
  explicit MarketHandle(MarketData& market) : market_(market) {}
  QuoteRecord quote(std::string_view symbol) override { return market_.quote(symbol); }
  std::unique_ptr<QuoteStream> quotes(std::vector<std::string> symbols) override {
    return market_.quotes(std::move(symbols));
  }
  std::vector<Bar> daily_bars(std::string_view symbol, std::string_view period,
                              std::string_view interval) override {
    return market_.daily_bars(symbol, period, interval);
  }
  void abandon() override { market_.abandon(); }

 private:
  MarketData& market_;
};

// The run's parts and what they saw, for one run or several in a test.
class Scene {
 public:
  Scene() {
    w.market.bars["USDJPY=X"] = {{ymd(2025, 1, 7), 157.456}};
    // Wednesday 8 January 2025, 03:00 in Tokyo: no snapshot is due before
    // 06:00.
    start_at(DateTime{ymd(2025, 1, 8), std::chrono::hours{3}});
    w.market.records["AAPL"] = record({{"regularMarketPrice", 190.5}});
    w.host.put("買いウォッチ", "A5", "AAPL");
    w.host.put("保有株管理", "B5", "AAPL");
    w.host.put("保有株管理", "F5", 1.0);
  }

  // The local clock at `local`, nine hours ahead of the wall clock.
  void start_at(const DateTime& local) {
    w.clock.local = local;
    w.clock.utc = std::chrono::sys_days{local.date} + local.time - std::chrono::hours{9};
  }

  FileRunOutcome run() {
    FileRunParts parts{"/home/user/ポートフォリオ 100%.ods",
                       [this] {
                         ++markets_opened;
                         return std::make_unique<MarketHandle>(w.market);
                       },
                       w.clock,
                       [this](const std::string& path, std::chrono::steady_clock::time_point) {
                         events.push_back("open " + path);
                         if (passing_refusals > 0) {
                           --passing_refusals;
                           throw Error::passing("ほかの LibreOffice で開かれています（テスト）");
                         }
                         if (!open_refusal.empty()) throw Error(open_refusal);
                         auto f = std::make_unique<FakeFile>(w.host, was_open, unsaved, events);
                         f->shown = shown;
                         file = f.get();
                         return f;
                       },
                       [this](std::string_view identity) -> std::unique_ptr<RunGuard> {
                         events.push_back("guard " + std::string(identity));
                         if (held.count(std::string(identity))) return nullptr;
                         return std::make_unique<RunGuard>();
                       },
                       [this](std::string_view application) -> std::unique_ptr<RunGuard> {
                         events.push_back("turn " + std::string(application));
                         if (busy_looks > 0) {
                           --busy_looks;
                           return nullptr;
                         }
                         return std::make_unique<RunGuard>();
                       },
                       [this](std::chrono::milliseconds) { events.push_back("pause"); },
                       [this](MarketData&) {
                         return 157.46 + (rate_fails ? throw Error("レートのテスト失敗") : 0.0);
                       },
                       limit,
                       once,
                       [this](const std::string& line) { told.push_back(line); }};
    return run_workbook_file(parts);
  }

  World w;
  std::vector<std::string> events;
  bool was_open = false;
  bool unsaved = false;
  std::string open_refusal;
  std::set<std::string> held;
  int busy_looks = 0;
  bool rate_fails = false;
  std::chrono::milliseconds limit{std::chrono::minutes(10)};
  bool once = false;
  bool shown = false;        // the user opens the file during the run
  int passing_refusals = 0;  // opens refused with a failure that may pass
  int markets_opened = 0;
  std::vector<std::string> told;
  FakeFile* file = nullptr;
};

class FileRunTest : public ::testing::Test, public Scene {};

const char kPath[] = "/home/user/ポートフォリオ 100%.ods";

TEST_F(FileRunTest, SavesWhatItRefreshedUnlessTheUserHasUnsavedChanges) {
  const struct {
    bool was_open;
    bool unsaved;
    int status;
    bool saved;
    const char* line;
  } cases[] = {
      {false, false, kRefreshed, true, "を更新して保存しました"},
      {true, false, kRefreshed, true, "を更新して保存しました"},
      {true, true, kRefreshedNotSaved, false,
       "を更新しましたが、開いているブックにまだ保存していない変更があったため、保存していません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    events.clear();
    was_open = c.was_open;
    unsaved = c.unsaved;
    const FileRunOutcome outcome = run();
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_THAT(outcome.line, HasSubstr(std::string("「") + kPath + "」" + c.line));
    EXPECT_EQ(w.host.cell("買いウォッチ", "C5"), CellValue(190.5));
    EXPECT_EQ(w.host.cell("保有株管理", "A2"), CellValue(157.46));
    // The full refresh: all four sheets, in its order.
    EXPECT_THAT(w.host.trace({HostOp::kActivate}),
                ElementsAre("activate 売りウォッチ", "activate 買いウォッチ", "activate 損益管理",
                            "activate 保有株管理"));
    w.host.clear_log();
    const std::vector<std::string> ending =
        c.saved ? std::vector<std::string>{"turn office 1", "save", "close"}
                : std::vector<std::string>{"turn office 1", "close"};
    EXPECT_EQ(
        std::vector<std::string>(events.end() - static_cast<long>(ending.size()), events.end()),
        ending);
  }
}

TEST_F(FileRunTest, AFailureClosesWithoutSaving) {
  w.host.put("売りウォッチ", "A5", "NOSUCH");
  const FileRunOutcome outcome = run();
  EXPECT_EQ(outcome.status, kFailed);
  EXPECT_THAT(outcome.line, HasSubstr("を更新できませんでした: NOSUCH は見つかりません"));
  EXPECT_THAT(outcome.line, HasSubstr("ファイルは元のままです"));
  EXPECT_EQ(events.back(), "close");
  EXPECT_EQ(std::count(events.begin(), events.end(), "save"), 0);
  // An unknown ticker stays unknown: no second try.
  EXPECT_THAT(w.clock.sleeps, IsEmpty());
  EXPECT_THAT(told, IsEmpty());
}

TEST_F(FileRunTest, RefusedStartsTouchNothing) {
  once = true;
  // Another run holds the workbook.
  held.insert(kPath);
  FileRunOutcome outcome = run();
  EXPECT_EQ(outcome.status, kFailed);
  EXPECT_THAT(outcome.line, HasSubstr("いま別の Marrowfen が更新しています"));
  EXPECT_THAT(events, ElementsAre(std::string("guard ") + kPath));
  EXPECT_EQ(w.market.abandoned, 1);

  // The opener refuses the file.
  held.clear();
  events.clear();
  open_refusal = "ロックされています（テスト）";
  outcome = run();
  EXPECT_EQ(outcome.status, kFailed);
  EXPECT_THAT(outcome.line, HasSubstr("を更新できませんでした: ロックされています（テスト）"));

  // Not a portfolio workbook: nothing written, closed unsaved.
  open_refusal.clear();
  events.clear();
  w.host.data("取引履歴").name = "Sheet1";
  outcome = run();
  EXPECT_EQ(outcome.status, kFailed);
  EXPECT_THAT(outcome.line, HasSubstr("最初のシートが「取引履歴」ではありません"));
  EXPECT_THAT(w.host.trace(), IsEmpty());
  EXPECT_EQ(events.back(), "close");
  EXPECT_EQ(std::count(events.begin(), events.end(), "save"), 0);
}

TEST_F(FileRunTest, AFailedRateIsToldAndTheRunGoesOn) {
  rate_fails = true;
  w.host.put("保有株管理", "A2", 150.0);
  const FileRunOutcome outcome = run();
  EXPECT_EQ(outcome.status, kRefreshed);
  EXPECT_THAT(outcome.line, HasSubstr("ドル円レートが取得できなかったため"));
  EXPECT_THAT(outcome.line, HasSubstr("レートのテスト失敗"));
  EXPECT_EQ(w.host.cell("保有株管理", "A2"), CellValue(150.0));
}

TEST_F(FileRunTest, WaitsForAnotherRunInTheSameApplication) {
  busy_looks = 2;
  const FileRunOutcome outcome = run();
  EXPECT_EQ(outcome.status, kRefreshed);
  EXPECT_EQ(std::count(events.begin(), events.end(), "pause"), 2);
  // Nothing was written before its turn came.
  const auto turn = std::find(events.rbegin(), events.rend(), "turn office 1");
  EXPECT_EQ(std::prev(turn.base()) - events.begin(), static_cast<long>(events.size()) - 3);
}

TEST_F(FileRunTest, PastItsLimitTheRunIsAbandonedAndNotSaved) {
  once = true;
  // Already past its limit as it starts: the watchdog fires at once.
  limit = std::chrono::milliseconds(0);
  // A macro that hangs until the file is abandoned, as a call into a killed
  // office fails.
  w.host.macro_effects["py買いイベント停止"] = [this](FakeHost&, const std::optional<DateTime>&) {
    std::unique_lock lock(file->abandon_mutex);
    file->abandon_signal.wait(lock, [this] { return file->abandoned; });
    throw Error::workbook_gone("LibreOffice が終了しました（テスト）");
  };
  const FileRunOutcome outcome = run();
  EXPECT_EQ(outcome.status, kFailed);
  EXPECT_THAT(outcome.line, HasSubstr("以内に終わらなかったため中止しました"));
  EXPECT_EQ(std::count(events.begin(), events.end(), "save"), 0);
  EXPECT_EQ(events.back(), "close");
  EXPECT_GE(w.market.abandoned, 1);
}

// Which failures are tried again: those said to be passing where they arose,
// and no other.
TEST_F(FileRunTest, TriesAgainOnlyAfterAFailureThatMayPass) {
  const struct {
    const char* name;
    std::function<void(Scene&)> arrange;
    bool again;
  } cases[] = {
      {"another run holds the workbook", [](Scene& t) { t.held.insert(kPath); }, true},
      {"the workbook open in another office", [](Scene& t) { t.passing_refusals = 99; }, true},
      {"the file refused for good",
       [](Scene& t) { t.open_refusal = "読み取り専用のファイルです（テスト）"; }, false},
      {"the service away for now",
       [](Scene& t) {
         t.w.market.failing.insert("AAPL");
         t.w.market.failures_pass = true;
       },
       true},
      {"an unknown ticker", [](Scene& t) { t.w.host.put("買いウォッチ", "A5", "NOSUCH"); }, false},
      {"the office gone mid-run",
       [](Scene& t) {
         t.w.host.macro_effects["py買いイベント停止"] = [](FakeHost&,
                                                           const std::optional<DateTime>&) {
           throw Error::workbook_gone("LibreOffice との接続が切れました（テスト）");
         };
       },
       true},
      {"a macro that fails by itself",
       [](Scene& t) {
         t.w.host.macro_effects["py買いイベント停止"] = [](FakeHost&,
                                                           const std::optional<DateTime>&) {
           throw Error("マクロ「py買いイベント停止」がエラーを返しました（テスト）");
         };
       },
       false},
      {"not a portfolio workbook", [](Scene& t) { t.w.host.data("取引履歴").name = "Sheet1"; },
       false},
      {"another run's turn that never ends", [](Scene& t) { t.busy_looks = 1 << 30; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene t;
    c.arrange(t);
    if (std::string(c.name) == "another run's turn that never ends") {
      t.limit = std::chrono::milliseconds(0);
    }
    const FileRunOutcome outcome = t.run();
    EXPECT_EQ(outcome.status, kFailed) << outcome.line;
    EXPECT_EQ(outcome.may_pass, c.again);
    EXPECT_EQ(!t.w.clock.sleeps.empty(), c.again);
    EXPECT_EQ(t.told.size(), t.w.clock.sleeps.size());
  }
}

// The waits between tries, on the wall clock: 30 s, 1, 2 and 5 minutes, then
// every 15; while the snapshot is due and at most 8 hours, or an hour when
// none is due.
TEST_F(FileRunTest, TriesAgainOnItsScheduleForAsLongAsTheSnapshotIsDue) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  const struct {
    const char* name;
    DateTime start;
    std::vector<seconds> waits;  // from the start to each later try
  } cases[] = {
      // Tuesday's snapshot, due until 23:30: the 8 hours run out first.
      {"07:30 on a January Wednesday", DateTime{ymd(2025, 1, 8), hours{7} + minutes{30}}, {}},
      // Nothing due before 06:00 in January: an hour.
      {"03:00 on a January Wednesday",
       DateTime{ymd(2025, 1, 8), hours{3}},
       {seconds{30}, seconds{90}, seconds{210}, seconds{510}, seconds{1410}, seconds{2310},
        seconds{3210}}},
      // Monday's snapshot, due until the session opens at 22:30 in July.
      {"22:00 on a July Tuesday",
       DateTime{ymd(2025, 7, 8), hours{22}},
       {seconds{30}, seconds{90}, seconds{210}, seconds{510}, seconds{1410}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene t;
    t.start_at(c.start);
    const auto start = t.w.clock.utc;
    t.passing_refusals = 1000;
    const FileRunOutcome outcome = t.run();
    EXPECT_EQ(outcome.status, kFailed);
    std::vector<seconds> waits;
    for (const auto at : t.w.clock.sleeps) waits.push_back(at - start);
    if (c.waits.empty()) {
      // 8 hours: the five first waits, then 15 minutes up to 8 hours.
      ASSERT_EQ(waits.size(), 5u + (8 * 60 - 23 - 30 / 60) / 15);
      EXPECT_LE(waits.back(), hours{8});
      EXPECT_GT(waits.back() + minutes{15}, hours{8});
    } else {
      EXPECT_EQ(waits, c.waits);
    }
    // One line per failed try that is followed by another, saying when.
    ASSERT_EQ(t.told.size(), waits.size());
    EXPECT_THAT(t.told.front(), HasSubstr("を更新できませんでした: ほかの LibreOffice"));
    EXPECT_THAT(t.told.front(), HasSubstr("にもう一度試します（1 回目の失敗）"));
    EXPECT_THAT(outcome.line,
                HasSubstr("（" + std::to_string(waits.size() + 1) + " 回試しました）"));
    // Each try its own quote client, and nothing held between tries: each
    // try's file is closed before the next is opened.
    EXPECT_EQ(t.markets_opened, static_cast<int>(waits.size()) + 1);
    EXPECT_EQ(std::count(t.events.begin(), t.events.end(), "guard " + std::string(kPath)),
              static_cast<long>(waits.size()) + 1);
  }
  // The first line gives the time of the next try on the local clock.
  Scene t;
  t.passing_refusals = 1;
  EXPECT_EQ(t.run().status, kRefreshed);
  ASSERT_EQ(t.told.size(), 1u);
  EXPECT_THAT(t.told[0], HasSubstr("。03:00:30 にもう一度試します"));
}

TEST_F(FileRunTest, ARunThatSucceedsOnALaterTryIsSavedAndSaysNothingMore) {
  passing_refusals = 2;
  const FileRunOutcome outcome = run();
  EXPECT_EQ(outcome.status, kRefreshed);
  EXPECT_THAT(outcome.line, HasSubstr("を更新して保存しました"));
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(w.host.cell("買いウォッチ", "C5"), CellValue(190.5));
  EXPECT_EQ(std::count(events.begin(), events.end(), "save"), 1);
}

// A computer asleep during a wait tries again as it wakes, and not at all
// when it wakes after the span.
TEST_F(FileRunTest, AWaitThatTheComputerSleptThroughEndsAsItWakes) {
  using std::chrono::hours;
  using std::chrono::seconds;
  const auto start = w.clock.utc;
  // The second wait (due 90 s in) lasts 20 minutes more of wall time.
  w.clock.overslept = {seconds{0}, std::chrono::minutes{20}};
  passing_refusals = 3;
  EXPECT_EQ(run().status, kRefreshed);
  ASSERT_EQ(w.clock.sleeps.size(), 3u);
  // The third wait counts from the moment it woke: 2 minutes after it.
  EXPECT_EQ(w.clock.sleeps[2] - start, seconds{90} + std::chrono::minutes{20} + seconds{120});

  // Woken after the whole span (an hour, as nothing is due at 03:00): no
  // more tries.
  Scene t;
  t.w.clock.overslept = {hours{2}};
  t.passing_refusals = 1;
  const FileRunOutcome outcome = t.run();
  EXPECT_EQ(outcome.status, kFailed);
  EXPECT_EQ(t.w.clock.sleeps.size(), 1u);
  EXPECT_EQ(std::count(t.events.begin(), t.events.end(), "guard " + std::string(kPath)), 1);
  EXPECT_THAT(outcome.line, HasSubstr("（1 回試しました）"));
}

TEST_F(FileRunTest, OnceMeansOneTry) {
  once = true;
  passing_refusals = 1;
  const FileRunOutcome outcome = run();
  EXPECT_EQ(outcome.status, kFailed);
  EXPECT_TRUE(outcome.may_pass);
  EXPECT_THAT(w.clock.sleeps, IsEmpty());
}

// The user opened the hidden document during the run: theirs from then on,
// never saved by the run.
TEST_F(FileRunTest, AWorkbookTheUserOpenedDuringTheRunIsLeftUnsaved) {
  shown = true;
  const FileRunOutcome outcome = run();
  EXPECT_EQ(outcome.status, kRefreshedNotSaved);
  EXPECT_THAT(outcome.line,
              HasSubstr("更新の途中でブックがウィンドウに開かれたため、保存していません"));
  EXPECT_EQ(std::count(events.begin(), events.end(), "save"), 0);

  w.host.put("売りウォッチ", "A5", "NOSUCH");
  const FileRunOutcome failed = run();
  EXPECT_EQ(failed.status, kFailed);
  EXPECT_THAT(failed.line, HasSubstr("開いたままにしています"));
}

}  // namespace
}  // namespace marrowfen::testing
