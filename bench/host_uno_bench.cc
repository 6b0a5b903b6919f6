// What one full refresh with the day's snapshots costs on LibreOffice over UNO.
//
// A sample workbook with POSITIONS rows on each quote sheet is refreshed with
// quotes from an in-memory market (no network, no added latency), at a time
// when the day's snapshot is due, so that nearly all of the time is the
// host's: the remote calls into the office and the workbook's macros. The
// program's refresh (its walks read their rows in blocks, write a watch
// list's rows whose records are in together, every record being in here, and
// the position history's rows in one call each) is measured next
// to two baselines: the same refresh with every row written cell by cell, as
// before row writes existed, and with every block read cell by cell, as
// before block reads existed. All run through the same counting wrapper on
// fresh copies of the sample, in turn, ROUNDS times, after one run that is
// not counted (the office compiles the macros and warms its caches); the best
// round of each is printed, with the ratios and the UNO messages per row.
// Nothing is asserted.
//
//   host_uno_bench [POSITIONS [ROUNDS]]      (default 100 positions, 3 rounds)
//
// Uses the office at MARROWFEN_OFFICE when one answers, otherwise starts a
// private one with scripts/office and stops it at the end.
#include <unistd.h>

#include <chrono>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "fakes/fakes.h"
#include "host/uno/connection.h"
#include "host/uno/office_documents.h"
#include "host/uno/uno_host.h"
#include "host/uno/uno_strings.h"
#include "refresh/full_refresh.h"
#include "sample_data.h"
#include "sample_workbook.h"

namespace marrowfen::bench {
namespace {

using Clock = std::chrono::steady_clock;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;
using testing::FakeClock;
using testing::FakeMarket;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Host operations by kind: how many, how long they took, how many UNO
// messages they sent and how many they received (the replies: each is a
// round trip waited for, where a release goes out without one).
struct Tally {
  explicit Tally(const office::Connection& c) : connection(c) {}

  const office::Connection& connection;
  std::map<std::string, long> count;
  std::map<std::string, double> ms;
  std::map<std::string, long> messages;
  std::map<std::string, long> replies;

  template <class F>
  auto time(const char* kind, F&& f) {
    struct Account {
      Tally& t;
      const char* kind;
      Clock::time_point start = Clock::now();
      long sent = t.connection.messages_sent();
      long received = t.connection.messages_received();
      ~Account() {
        ++t.count[kind];
        t.ms[kind] += ms_since(start);
        t.messages[kind] += t.connection.messages_sent() - sent;
        t.replies[kind] += t.connection.messages_received() - received;
      }
    } account{*this, kind};
    return f();
  }
};

// What the refresh may do in one call: with `blocks` false a block is read
// cell by cell (Sheet's own get_block, through get()), with `rows` false a row
// is written cell by cell (Sheet's own set_row and set_rows, through set()).
struct Calls {
  bool blocks = true;
  bool rows = true;
};

// Forwards to the host's sheet, counting.
class CountingSheet : public Sheet {
 public:
  CountingSheet(std::unique_ptr<Sheet> inner, Tally& t, Calls calls)
      : inner_(std::move(inner)), t_(t), calls_(calls) {}
  using Sheet::get;
  using Sheet::set;
  std::string name() override {
    return t_.time("other", [&] { return inner_->name(); });
  }
  CellValue get(int r, int c) override {
    return t_.time("get", [&] { return inner_->get(r, c); });
  }
  CellBlock get_block(int r, int c, int rows, int cols) override {
    if (!calls_.blocks) return Sheet::get_block(r, c, rows, cols);
    return t_.time("block", [&] { return inner_->get_block(r, c, rows, cols); });
  }
  void set(int r, int c, const CellValue& v) override {
    t_.time("set", [&] { inner_->set(r, c, v); });
  }
  void set_row(int r, int c, const std::vector<CellValue>& values) override {
    if (!calls_.rows) return Sheet::set_row(r, c, values);
    t_.time("set_row", [&] { inner_->set_row(r, c, values); });
  }
  void set_rows(int r, int c, const std::vector<std::vector<CellValue>>& rows) override {
    if (!calls_.rows) return Sheet::set_rows(r, c, rows);
    t_.time("set_rows", [&] { inner_->set_rows(r, c, rows); });
  }
  int end_up(int r, int c) override {
    return t_.time("end_up", [&] { return inner_->end_up(r, c); });
  }
  int row_count() override {
    return t_.time("other", [&] { return inner_->row_count(); });
  }
  void activate() override {
    t_.time("other", [&] { inner_->activate(); });
  }
  bool is_active() override {
    return t_.time("other", [&] { return inner_->is_active(); });
  }
  std::optional<CellAddress> first_locked(const std::vector<CellRange>& ranges) override {
    return t_.time("other", [&] { return inner_->first_locked(ranges); });
  }

 private:
  std::unique_ptr<Sheet> inner_;
  Tally& t_;
  Calls calls_;
};

class CountingWorkbook : public Workbook {
 public:
  CountingWorkbook(std::unique_ptr<Workbook> inner, Tally& t, Calls calls)
      : inner_(std::move(inner)), t_(t), calls_(calls) {}
  std::string identity() override {
    return t_.time("other", [&] { return inner_->identity(); });
  }
  int sheet_count() override {
    return t_.time("other", [&] { return inner_->sheet_count(); });
  }
  std::unique_ptr<Sheet> sheet_at(int i) override {
    return wrap([&] { return inner_->sheet_at(i); });
  }
  std::unique_ptr<Sheet> sheet(std::string_view n) override {
    return wrap([&] { return inner_->sheet(n); });
  }
  std::unique_ptr<Sheet> active_sheet() override {
    return wrap([&] { return inner_->active_sheet(); });
  }
  void run_macro(std::string_view n) override {
    t_.time("macro", [&] { inner_->run_macro(n); });
  }
  void run_macro(std::string_view n, const DateTime& d) override {
    t_.time("macro", [&] { inner_->run_macro(n, d); });
  }

 private:
  template <class F>
  std::unique_ptr<Sheet> wrap(F&& f) {
    return std::make_unique<CountingSheet>(t_.time("other", f), t_, calls_);
  }
  std::unique_ptr<Workbook> inner_;
  Tally& t_;
  Calls calls_;
};

class CountingHost : public Host {
 public:
  CountingHost(Host& inner, Tally& t, Calls calls) : inner_(inner), t_(t), calls_(calls) {}
  std::unique_ptr<Workbook> active_workbook() override {
    return std::make_unique<CountingWorkbook>(
        t_.time("other", [&] { return inner_.active_workbook(); }), t_, calls_);
  }

 private:
  Host& inner_;
  Tally& t_;
  Calls calls_;
};

QuoteRecord quote_for(const std::string& symbol) {
  const double price = 100.0 + static_cast<double>(symbol.size());
  const bool fund = symbol == "VTI" || symbol == "VYM" || symbol == "SPY";
  QuoteRecord r{{"regularMarketPrice", price},
                {"fiftyTwoWeekLow", price * 0.8},
                {"fiftyTwoWeekHigh", price * 1.2},
                {"dividendYield", 0.01},
                {"quoteType", std::string(fund ? "ETF" : "EQUITY")}};
  if (!fund) r["sector"] = std::string("Technology");
  return r;
}

// ---- the office and the workbooks ----

std::string g_started_office;  // the environment to stop it with, when started here

std::shared_ptr<office::Connection> connect_or_start() {
  const char* configured = std::getenv("MARROWFEN_OFFICE");
  if (configured != nullptr && *configured != '\0') {
    try {
      return office::Connection::open(configured, std::chrono::milliseconds(500));
    } catch (const Error&) {
    }
  }
  const std::string pipe = "pipe,name=marrowfen-bench-" + std::to_string(getpid());
  g_started_office = "MARROWFEN_OFFICE='" + pipe + "' MARROWFEN_OFFICE_DIR='" +
                     MARROWFEN_BENCH_WORK_DIR "/bench-office' MARROWFEN_BUILD='" +
                     MARROWFEN_BUILD_DIR "' ";
  std::fprintf(stderr, "starting a private office (%s)\n", pipe.c_str());
  if (std::system((g_started_office + MARROWFEN_OFFICE_SCRIPT " start >/dev/null").c_str()) != 0) {
    throw Error("LibreOffice を起動できませんでした");
  }
  return office::Connection::open(pipe, std::chrono::seconds(10));
}

office::ModelRef sample(const std::shared_ptr<office::Connection>& connection, int positions) {
  const auto model = office::new_workbook(connection->context());
  sample::build(connection, model, positions);
  office::make_current(model);
  return model;
}

// The cost of one remote call that does nothing else: a sheet's name.
double one_call_ms(const std::shared_ptr<office::Connection>& connection) {
  const auto model = office::new_workbook(connection->context());
  const Reference<css::container::XIndexAccess> sheets(
      Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(),
      UNO_QUERY_THROW);
  Reference<css::container::XNamed> named(sheets->getByIndex(0), UNO_QUERY_THROW);
  constexpr int kCalls = 1000;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) named->getName();
  const double ms = ms_since(start) / kCalls;
  office::close(model);
  return ms;
}

struct Run {
  double ms = 0;
  long sent = 0;
  long received = 0;
  Tally tally;
};

// One full refresh of a fresh sample, Wednesday 10:00: Tuesday's session has
// closed, so the asset and position snapshots are recorded too.
Run refresh(const std::shared_ptr<office::Connection>& connection, int positions, Calls calls) {
  const auto model = sample(connection, positions);
  UnoHost host(connection);
  FakeMarket market;
  // Every record is in when the walk comes to it, as when the replies are
  // ahead of the walk: a watch list's rows go in blocks.
  market.answers_at_once = true;
  for (const auto& symbol : sample::quoted_symbols()) market.records[symbol] = quote_for(symbol);
  FakeClock clock;
  clock.local = DateTime{std::chrono::year{2024} / 9 / 11, std::chrono::hours{10}};

  Run run{0, 0, 0, Tally(*connection)};
  CountingHost counting(host, run.tally, calls);
  const long sent = connection->messages_sent();
  const long received = connection->messages_received();
  const auto start = Clock::now();
  const auto workbook = counting.active_workbook();
  FullRefresh(Services{*workbook, market, clock}).run(149.5);
  run.ms = ms_since(start);
  run.sent = connection->messages_sent() - sent;
  run.received = connection->messages_received() - received;
  office::close(model);
  return run;
}

void print(const char* title, const Run& r, int rows) {
  std::printf("%s\n", title);
  std::printf("  wall time            %8.1f ms\n", r.ms);
  std::printf("  UNO messages sent    %8ld  (%.1f per row; %ld received)\n", r.sent,
              static_cast<double>(r.sent) / rows, r.received);
  for (const auto& [kind, count] : r.tally.count) {
    const double ms = r.tally.ms.at(kind);
    const long messages = r.tally.messages.at(kind);
    const long replies = r.tally.replies.at(kind);
    const auto each = [&](long n) { return static_cast<double>(n) / static_cast<double>(count); };
    std::printf(
        "    %-8s %6ld calls %8.1f ms %7ld messages (%.1f each), %6ld replies (%.1f each)\n",
        kind.c_str(), count, ms, messages, each(messages), replies, each(replies));
  }
}

int run(int positions, int rounds) {
  const auto connection = connect_or_start();
  const int rows = 4 * positions;
  std::printf(
      "full refresh with the day's snapshots, sample workbook with %d positions on each quote "
      "sheet (%d rows), in-memory quotes\n",
      positions, rows);
  std::printf("  one remote call: %.3f ms\n\n", one_call_ms(connection));

  refresh(connection, positions, Calls{});  // not counted: the office warms up
  std::optional<Run> blocks_by_cells, rows_by_cells, program;
  const auto keep_best = [](std::optional<Run>& best, Run run) {
    if (!best || run.ms < best->ms) best.emplace(std::move(run));
  };
  for (int round = 0; round < rounds; ++round) {
    keep_best(blocks_by_cells, refresh(connection, positions, Calls{.blocks = false}));
    keep_best(rows_by_cells, refresh(connection, positions, Calls{.rows = false}));
    keep_best(program, refresh(connection, positions, Calls{}));
  }
  print("baseline: blocks read cell by cell (best round)", *blocks_by_cells, rows);
  std::printf("\n");
  print("baseline: rows written cell by cell (best round)", *rows_by_cells, rows);
  std::printf("\n");
  print("the program: blocks read and rows written in a few calls each (best round)", *program,
        rows);
  const auto ratio = [&](const char* against, const Run& baseline) {
    std::printf("  program / %s: %.2f of the time, %.2f of the messages\n", against,
                program->ms / baseline.ms,
                static_cast<double>(program->sent) / static_cast<double>(baseline.sent));
  };
  std::printf("\n(%d rounds)\n", rounds);
  ratio("rows written cell by cell", *rows_by_cells);
  ratio("blocks read cell by cell", *blocks_by_cells);
  return 0;
}

}  // namespace
}  // namespace marrowfen::bench

int main(int argc, char** argv) {
  int status = 1;
  try {
    status = marrowfen::bench::run(argc > 1 ? std::atoi(argv[1]) : 100,
                                   argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
  } catch (const marrowfen::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (const css::uno::Exception& e) {
    std::fprintf(stderr, "%s\n", marrowfen::office::to_utf8(e.Message).c_str());
  }
  if (!marrowfen::bench::g_started_office.empty()) {
    std::system(
        (marrowfen::bench::g_started_office + MARROWFEN_OFFICE_SCRIPT " stop >/dev/null 2>&1")
            .c_str());
  }
  return status;
}
