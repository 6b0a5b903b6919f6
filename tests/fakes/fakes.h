// In-memory market data, clock, environment and windows for the core's tests.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/cell.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/services.h"
#include "market/market_data.h"
#include "ui/ui.h"

namespace marrowfen {
// Readable values in test failures.
inline void PrintTo(const CellValue& v, std::ostream* os) { *os << v.to_display(); }
}  // namespace marrowfen

namespace marrowfen::testing {

class FakeMarket : public MarketData {
  class AnsweredAtOnce final : public QuoteStream {
   public:
    AnsweredAtOnce(MarketData& market, std::vector<std::string> symbols)
        : one_by_one_(market, std::move(symbols)) {}
    QuoteRecord next() override { return one_by_one_.next(); }
    bool ready() override { return true; }

   private:
    QuotesOneByOne one_by_one_;
  };

 public:
  std::map<std::string, QuoteRecord> records;
  std::map<std::string, std::vector<Bar>> bars;
  std::set<std::string> failing;  // symbols whose requests fail
  bool failures_pass = false;     // ... in a way that may pass (the service away for now)
  std::vector<std::string> requests;
  // The symbols of each quotes() stream, space-separated, in the order asked.
  std::vector<std::string> streams;

  QuoteRecord quote(std::string_view symbol) override {
    const std::string s(symbol);
    requests.push_back("quote " + s);
    if (failing.count(s)) {
      const std::string description = s + " の株価を取得できません（テスト）";
      throw failures_pass ? Error::passing(description) : Error(description);
    }
    const auto it = records.find(s);
    if (it == records.end()) throw Error(s + " は見つかりません（テスト）");
    return it->second;
  }

  // Records the symbols asked for ahead; the records themselves are then asked
  // one at a time as the walk takes them, so `requests` shows where each fell.
  std::unique_ptr<QuoteStream> quotes(std::vector<std::string> symbols) override {
    std::string list;
    for (const auto& s : symbols) list += (list.empty() ? "" : " ") + s;
    streams.push_back(list);
    if (answers_at_once) return std::make_unique<AnsweredAtOnce>(*this, std::move(symbols));
    return MarketData::quotes(std::move(symbols));
  }
  // Streams say every record is here (QuoteStream::ready), as when the
  // replies are ahead of the walk; otherwise none ever is.
  bool answers_at_once = false;

  // Called as a daily-bars request comes in, before it is answered.
  std::function<void()> on_bars;
  // How often abandon() was called; each call also runs on_abandon.
  std::atomic<int> abandoned{0};
  std::function<void()> on_abandon;
  void abandon() override {
    ++abandoned;
    if (on_abandon) on_abandon();
  }

  std::vector<Bar> daily_bars(std::string_view symbol, std::string_view period,
                              std::string_view interval) override {
    if (on_bars) on_bars();
    const std::string s(symbol);
    requests.push_back("bars " + s + " " + std::string(period) + " " + std::string(interval));
    if (failing.count(s)) throw Error(s + " の日足を取得できません（テスト）");
    return bars[s];
  }
};

class FakeClock : public Clock {
 public:
  DateTime local{};
  std::chrono::sys_seconds utc{};
  // Each sleep_until() as asked, and how much later than asked it ends (a
  // computer that slept through the wait wakes after it); both clocks move.
  std::vector<std::chrono::sys_seconds> sleeps;
  std::vector<std::chrono::seconds> overslept;
  DateTime local_now() override { return local; }
  std::chrono::sys_seconds utc_now() override { return utc; }
  void sleep_until(std::chrono::sys_seconds when) override {
    sleeps.push_back(when);
    std::chrono::seconds by = when - utc;
    if (sleeps.size() <= overslept.size()) by += overslept[sleeps.size() - 1];
    if (by < std::chrono::seconds{0}) by = std::chrono::seconds{0};
    utc += by;
    local = add_seconds(local, by);
  }
};

class FakeEnvironment : public Environment {
 public:
  std::map<std::string, std::string> vars;
  std::optional<std::string> get(std::string_view name) override {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
};

// Scripted windows. Every event lands in `events` in order, e.g.
// "info 終了しました", "select", "progress open", "progress later",
// "error ...", "progress close", "responsive begin", "responsive end";
// progress lines go to `progress_lines` ("買いウォッチ 1 / 3 AAPL").
class FakeUi : public Ui {
 public:
  std::vector<std::string> events;
  std::vector<std::string> progress_lines;
  std::optional<int> choice;  // what the user picks in the selection window
  bool error_box_fails = false;

  void info_box(std::string_view text) override { events.push_back("info " + std::string(text)); }
  void error_box(std::string_view text) override {
    events.push_back("error " + std::string(text));
    if (error_box_fails) throw Error("エラーボックスを表示できません（テスト）");
  }
  std::optional<int> select() override {
    events.push_back("select");
    return choice;
  }
  std::unique_ptr<ProgressWindow> show_updating_window(Appearance appearance) override {
    events.push_back(appearance == Appearance::kAtOnce ? "progress open" : "progress later");
    return std::make_unique<Progress>(*this);
  }
  // The work runs inline: the fake has no event loop to keep going.
  int run_responsive(const std::function<int()>& work) override {
    events.push_back("responsive begin");
    const int status = work();
    events.push_back("responsive end");
    return status;
  }

 private:
  class Progress : public ProgressWindow {
   public:
    explicit Progress(FakeUi& ui) : ui_(ui) {}
    ~Progress() override { close(); }
    void close() override {
      if (open_) ui_.events.push_back("progress close");
      open_ = false;
    }
    void show_progress(int done, int total, std::string_view line) override {
      (void)done;
      (void)total;
      ui_.progress_lines.push_back(std::string(line));
    }

   private:
    FakeUi& ui_;
    bool open_ = true;
  };
};

// A date from numbers, for tables of cases.
inline Date ymd(int y, unsigned m, unsigned d) {
  return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}
inline DateTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return DateTime{ymd(y, m, d), std::chrono::seconds{hh * 3600 + mm * 60 + ss}};
}

}  // namespace marrowfen::testing
