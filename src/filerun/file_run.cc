#include "filerun/file_run.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/error.h"
#include "base/services.h"
#include "filerun/try_schedule.h"
#include "host/workbook.h"
#include "market/market_data.h"
#include "refresh/full_refresh.h"

namespace marrowfen {
namespace {

constexpr char kPortfolioFirstSheet[] = "取引履歴";
// After the limit, what the run opened is abandoned; a run still stuck this
// much later ends the process.
constexpr std::chrono::seconds kGrace{30};
constexpr std::chrono::milliseconds kLook{250};

std::string bracketed(const std::string& path) { return "「" + path + "」"; }

// A relative path made absolute against the working folder; one with a root
// is left as given (the opener and the guard resolve it). UTF-8 throughout:
// a plain std::string path would be read in Windows' ANSI code page.
std::string absolute_path(const std::string& path) {
  const std::filesystem::path given(std::u8string(path.begin(), path.end()));
  if (given.has_root_directory()) return path;
  const std::u8string made = std::filesystem::absolute(given).lexically_normal().u8string();
  return std::string(made.begin(), made.end());
}

// Ends the run at its limit: abandons what it opened and the requests on their
// way, so that whatever the run waits for fails at once; ends the process if
// the run is still stuck after kGrace.
class Watchdog {
 public:
  Watchdog(MarketData& market, std::chrono::steady_clock::time_point deadline, std::string line)
      : market_(market), deadline_(deadline), stuck_line_(std::move(line)) {
    thread_ = std::thread([this] { watch(); });
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }

  // What abandon() reaches, for as long as it is set.
  void watch_file(WorkbookFile* file) {
    const std::lock_guard lock(mutex_);
    file_ = file;
    if (file_ != nullptr && timed_out_) file_->abandon();
  }
  bool timed_out() {
    const std::lock_guard lock(mutex_);
    return timed_out_;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (woken_.wait_until(lock, deadline_, [this] { return done_; })) return;
    timed_out_ = true;
    if (file_ != nullptr) file_->abandon();
    market_.abandon();
    if (woken_.wait_for(lock, kGrace, [this] { return done_; })) return;
    std::cerr << "marrowfen: " << stuck_line_ << std::endl;
    std::_Exit(kFailed);
  }

  MarketData& market_;
  const std::chrono::steady_clock::time_point deadline_;
  const std::string stuck_line_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  bool timed_out_ = false;
  WorkbookFile* file_ = nullptr;
  std::thread thread_;
};

// One try of the run: the guard, the file, the refresh, the save, each
// let go of by the time it returns.
class FileTry {
 public:
  FileTry(FileRunParts& parts, const std::string& path, MarketData& market)
      : parts_(parts),
        market_(market),
        path_(path),
        deadline_(std::chrono::steady_clock::now() + parts.limit),
        watchdog_(market, deadline_, timed_out_line()) {}

  FileRunOutcome run() {
    rate_ = std::async(std::launch::async, [this] { return parts_.rate(market_); });
    auto guard = parts_.guard(path_);
    if (!guard) {
      abandon_rate();
      return {kFailed,
              bracketed(path_) +
                  "は、いま別の Marrowfen が更新しています。この実行では何も書き込んで"
                  "いません",
              true};
    }
    std::unique_ptr<WorkbookFile> file;
    try {
      file = parts_.open(path_, deadline_);
    } catch (const std::exception& e) {
      abandon_rate();
      return {kFailed, failed_line(e.what()), may_pass(e)};
    }
    watchdog_.watch_file(file.get());
    FileRunOutcome outcome = refresh(*file);
    watchdog_.watch_file(nullptr);
    finish(*file, outcome);
    return outcome;
  }

 private:
  FileRunOutcome refresh(WorkbookFile& file) {
    try {
      Workbook& workbook = file.workbook();
      if (!is_portfolio(workbook)) {
        abandon_rate();
        return {kFailed, bracketed(path_) +
                             "は Marrowfen のブックではありません（最初のシートが「取引履歴」"
                             "ではありません）。何も書き込んでいません"};
      }
      const auto turn = take_turn(workbook);
      const std::optional<double> price = rate_or_note();
      FullRefresh(Services{workbook, market_, parts_.clock, nullptr}).run(price);
      return saved_or_kept(file);
    } catch (const std::exception& e) {
      abandon_rate();
      // An office or a service that kept the run waiting past its limit may
      // answer on a later try.
      if (watchdog_.timed_out()) return {kFailed, timed_out_line(), true};
      return {kFailed, failed_line(e.what()) + kept_line(file), may_pass(e)};
    }
  }

  static bool is_portfolio(Workbook& workbook) {
    return workbook.sheet_count() >= 1 && workbook.sheet_at(1)->name() == kPortfolioFirstSheet;
  }

  // A scheduled run takes its turn after a run the user started in the same
  // application, within the run's own limit.
  std::unique_ptr<RunGuard> take_turn(Workbook& workbook) {
    const std::string application = workbook.application();
    if (application.empty() || !parts_.application_guard) return nullptr;
    for (;;) {
      if (auto turn = parts_.application_guard(application)) return turn;
      if (std::chrono::steady_clock::now() + kLook >= deadline_) {
        throw Error::passing(
            "同じ表計算ソフトで開いている別のブックの更新が終わらないため、"
            "更新を始められませんでした");
      }
      parts_.pause(kLook);
    }
  }

  std::optional<double> rate_or_note() {
    try {
      return rate_.get();
    } catch (const std::exception& e) {
      rate_note_ = std::string(
                       "（ドル円レートが取得できなかったため、A2 のレートは書き換えて"
                       "いません: ") +
                   e.what() + "）";
      return std::nullopt;
    }
  }

  FileRunOutcome saved_or_kept(WorkbookFile& file) {
    if (file.shown_to_user()) {
      return {kRefreshedNotSaved,
              bracketed(path_) +
                  "を更新しましたが、更新の途中でブックがウィンドウに開かれたため、保存して"
                  "いません（開いた人の入力も含まれているかもしれないためです）。ブックは開いた"
                  "まま、変更済みの状態です。内容を確かめてから保存してください" +
                  rate_note_};
    }
    if (file.was_open() && file.had_unsaved_changes()) {
      return {kRefreshedNotSaved,
              bracketed(path_) +
                  "を更新しましたが、開いているブックにまだ保存していない変更があったため、"
                  "保存していません。ブックは開いたまま、変更済みの状態です" +
                  rate_note_};
    }
    file.save();
    return {kRefreshed, bracketed(path_) + "を更新して保存しました" + rate_note_};
  }

  // Closes what the run opened; a close that fails turns success into failure
  // only where the run opened the file (the user's workbook stays open).
  void finish(WorkbookFile& file, FileRunOutcome& outcome) {
    try {
      file.close();
    } catch (const std::exception& e) {
      if (outcome.status != kFailed) {
        outcome.line += std::string("（ただし、閉じる処理に失敗しました: ") + e.what() + "）";
      }
    }
  }

  void abandon_rate() {
    if (!rate_.valid()) return;
    market_.abandon();
    try {
      rate_.get();
    } catch (const std::exception&) {
    }
  }

  std::string failed_line(const std::string& description) const {
    return bracketed(path_) + "を更新できませんでした: " + description;
  }
  static std::string kept_line(WorkbookFile& file) {
    try {
      if (file.was_open()) {
        return "（開いているブックには途中までの書き込みが残っています。保存はしていません）";
      }
      if (file.shown_to_user()) {
        return "（更新の途中でブックがウィンドウに開かれたため、開いたままにしています。途中"
               "までの書き込みが残っています。保存はしていません。ファイルは元のままです）";
      }
    } catch (const std::exception&) {
    }
    return "（ブックは保存せずに閉じました。ファイルは元のままです）";
  }
  std::string timed_out_line() const {
    return bracketed(path_) + "の更新が " +
           std::to_string(std::chrono::duration_cast<std::chrono::minutes>(parts_.limit).count()) +
           " 分以内に終わらなかったため中止しました。ブックは保存していません";
  }

  FileRunParts& parts_;
  MarketData& market_;
  const std::string path_;
  const std::chrono::steady_clock::time_point deadline_;
  std::future<double> rate_;
  std::string rate_note_;
  Watchdog watchdog_;
};

FileRunOutcome try_once(FileRunParts& parts, const std::string& path) {
  try {
    const auto market = parts.market();
    return FileTry(parts, path, *market).run();
  } catch (const std::exception& e) {
    return {kFailed, bracketed(path) + "を更新できませんでした: " + e.what(), may_pass(e)};
  }
}

std::string clock_time(const DateTime& at) {
  const auto s = at.time.count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return text;
}

// The local time of a wall-clock instant, as the local clock now stands.
DateTime local_at(Clock& clock, std::chrono::sys_seconds when) {
  return add_seconds(clock.local_now(), when - clock.utc_now());
}

}  // namespace

FileRunOutcome run_workbook_file(FileRunParts& parts) {
  std::string path;
  try {
    path = absolute_path(parts.path);
  } catch (const std::exception& e) {
    return {kFailed, bracketed(parts.path) + "を更新できませんでした: " + e.what()};
  }
  const TrySchedule schedule(parts.clock.utc_now(), parts.clock.local_now());
  for (int failed = 1;; ++failed) {
    FileRunOutcome outcome = try_once(parts, path);
    if (outcome.status != kFailed || !outcome.may_pass || parts.once) return outcome;
    const auto next = schedule.next(failed, parts.clock.utc_now(), parts.clock.local_now());
    if (!next) {
      if (failed > 1) outcome.line += "（" + std::to_string(failed) + " 回試しました）";
      return outcome;
    }
    if (parts.tell) {
      parts.tell(outcome.line + "。" + clock_time(local_at(parts.clock, *next)) +
                 " にもう一度試します（" + std::to_string(failed) + " 回目の失敗）");
    }
    parts.clock.sleep_until(*next);
    // Woken after the span (the computer slept through it): no more tries.
    if (!schedule.open_at(parts.clock.utc_now(), parts.clock.local_now())) {
      outcome.line += "（" + std::to_string(failed) + " 回試しました）";
      return outcome;
    }
  }
}

}  // namespace marrowfen
