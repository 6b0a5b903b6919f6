// What one full refresh costs on LibreOffice over UNO.
//
// A sample workbook with 100 positions on each quote sheet is refreshed with
// quotes from an in-memory market (no network, no added latency), so that
// nearly all of the time is the host's: the remote calls into the office and
// the workbook's macros. The same refresh is then done with bulk reads and
// writes (one call per column block), to show what reading and writing one
// cell at a time costs. Figures are printed, with ratios against baselines
// measured in the same run; nothing is asserted.
//
//   host_uno_bench [POSITIONS]
//
// Uses the office at MARROWFEN_OFFICE when one answers, otherwise starts a
// private one with scripts/office and stops it at the end.
#include <dlfcn.h>
#include <osl/pipe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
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

// Every UNO message this process sends to the office goes through one write
// on the pipe; counting the writes counts the messages (calls, and the
// releases of remote references).
namespace {
std::atomic<long> g_messages{0};
}

extern "C" sal_Int32 osl_writePipe(oslPipe pipe, const void* buffer, sal_Int32 size) {
  using Write = sal_Int32 (*)(oslPipe, const void*, sal_Int32);
  static const auto real = reinterpret_cast<Write>(dlvsym(RTLD_NEXT, "osl_writePipe", "UDK_3_0_0"));
  ++g_messages;
  return real(pipe, buffer, size);
}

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

// Host operations by kind: how many, and how long they took.
struct Tally {
  std::map<std::string, long> count;
  std::map<std::string, double> ms;

  template <class F>
  auto time(const char* kind, F&& f) {
    const auto start = Clock::now();
    struct Account {
      Tally& t;
      const char* kind;
      Clock::time_point start;
      ~Account() {
        ++t.count[kind];
        t.ms[kind] += ms_since(start);
      }
    } account{*this, kind, start};
    return f();
  }
};

class CountingSheet : public Sheet {
 public:
  CountingSheet(std::unique_ptr<Sheet> inner, Tally& t) : inner_(std::move(inner)), t_(t) {}
  using Sheet::get;
  using Sheet::set;
  std::string name() override {
    return t_.time("other", [&] { return inner_->name(); });
  }
  CellValue get(int r, int c) override {
    return t_.time("get", [&] { return inner_->get(r, c); });
  }
  void set(int r, int c, const CellValue& v) override {
    t_.time("set", [&] { inner_->set(r, c, v); });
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
  bool is_protected() override {
    return t_.time("other", [&] { return inner_->is_protected(); });
  }
  CellBlock get_block(int r, int c, int rows, int cols) override {
    return t_.time("block", [&] { return inner_->get_block(r, c, rows, cols); });
  }

 private:
  std::unique_ptr<Sheet> inner_;
  Tally& t_;
};

class CountingWorkbook : public Workbook {
 public:
  CountingWorkbook(std::unique_ptr<Workbook> inner, Tally& t) : inner_(std::move(inner)), t_(t) {}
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
    return std::make_unique<CountingSheet>(t_.time("other", f), t_);
  }
  std::unique_ptr<Workbook> inner_;
  Tally& t_;
};

class CountingHost : public Host {
 public:
  CountingHost(Host& inner, Tally& t) : inner_(inner), t_(t) {}
  std::unique_ptr<Workbook> active_workbook() override {
    return std::make_unique<CountingWorkbook>(
        t_.time("other", [&] { return inner_.active_workbook(); }), t_);
  }

 private:
  Host& inner_;
  Tally& t_;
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

struct Run {
  double ms = 0;
  long messages = 0;
};

template <class F>
Run measure(F&& f) {
  const long before = g_messages;
  const auto start = Clock::now();
  f();
  return Run{ms_since(start), g_messages - before};
}

// ---- the same refresh with bulk reads and writes ----

using Rows = css::uno::Sequence<css::uno::Sequence<css::uno::Any>>;

css::uno::Sequence<css::uno::Any> row_of(std::initializer_list<css::uno::Any> values) {
  return css::uno::Sequence<css::uno::Any>(values.begin(), static_cast<sal_Int32>(values.size()));
}

Rows column(const std::vector<css::uno::Any>& values) {
  Rows rows(static_cast<sal_Int32>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) rows.getArray()[i] = row_of({values[i]});
  return rows;
}

class BulkRefresh {
 public:
  BulkRefresh(const office::ModelRef& model, Workbook& book, MarketData& market, int rows)
      : model_(model), book_(book), market_(market), rows_(rows) {}

  void run(double rate) {
    watch("売りウォッチ", "py売り", rate);
    watch("買いウォッチ", "py買い", rate);
    positions("損益管理", rate, {7, 35}, {"regularMarketPrice", "sector"});
    positions("保有株管理", rate, {7, 21}, {"regularMarketPrice", "dividendYield"});
  }

 private:
  Reference<css::sheet::XCellRangeData> block(const char* sheet, int col, int last_col) {
    const auto sheets =
        Reference<css::sheet::XSpreadsheetDocument>(model_, UNO_QUERY_THROW)->getSheets();
    Reference<css::sheet::XSpreadsheet> s(sheets->getByName(office::to_ou(sheet)), UNO_QUERY_THROW);
    return Reference<css::sheet::XCellRangeData>(
        s->getCellRangeByPosition(col - 1, 4, last_col - 1, 4 + rows_ - 1), UNO_QUERY_THROW);
  }

  static css::uno::Any field(const QuoteRecord& r, const char* name) {
    const auto it = r.find(name);
    if (it == r.end()) return css::uno::Any(rtl::OUString());
    if (const double* d = std::get_if<double>(&it->second)) return css::uno::Any(*d);
    return css::uno::Any(office::to_ou(std::get<std::string>(it->second)));
  }

  void watch(const char* sheet, const std::string& prefix, double rate) {
    book_.run_macro(prefix + "イベント停止");
    book_.sheet(sheet)->set("A2", rate);
    const auto read = block(sheet, 1, 3)->getDataArray();
    Rows out(rows_);
    for (int i = 0; i < rows_; ++i) {
      rtl::OUString ticker;
      read[i][0] >>= ticker;
      const auto q = market_.quote(office::to_utf8(ticker));
      out.getArray()[i] = row_of({field(q, "regularMarketPrice"), read[i][2],
                                  field(q, "fiftyTwoWeekLow"), field(q, "fiftyTwoWeekHigh")});
    }
    block(sheet, 3, 6)->setDataArray(out);
    book_.run_macro(prefix + "イベント再開");
  }

  void positions(const char* sheet, double rate, std::pair<int, int> cols,
                 std::pair<const char*, const char*> fields) {
    const std::string p = std::string("py") + sheet;
    book_.run_macro(p + "フィルタ解除");
    book_.run_macro(p + "自動計算解除");
    book_.sheet(sheet)->set("A2", rate);
    book_.run_macro(p + "ソート2");
    const auto read = block(sheet, 2, 6)->getDataArray();
    std::vector<css::uno::Any> first, second;
    for (int i = 0; i < rows_; ++i) {
      rtl::OUString ticker;
      read[i][0] >>= ticker;
      double quantity = -1;
      if ((read[i][4] >>= quantity) && quantity == 0) {
        first.emplace_back(rtl::OUString());
        second.emplace_back(rtl::OUString());
        continue;
      }
      const auto q = market_.quote(office::to_utf8(ticker));
      first.push_back(field(q, fields.first));
      second.push_back(field(q, fields.second));
    }
    block(sheet, cols.first, cols.first)->setDataArray(column(first));
    block(sheet, cols.second, cols.second)->setDataArray(column(second));
    book_.run_macro(p + "ソート");
  }

  office::ModelRef model_;
  Workbook& book_;
  MarketData& market_;
  int rows_;
};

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

// The cost of one remote call that does nothing else: the sheet's name.
double one_call_ms(const office::ModelRef& model) {
  const auto sheets =
      Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets();
  Reference<css::container::XNamed> named(sheets->getByName(office::to_ou("損益管理")),
                                          UNO_QUERY_THROW);
  constexpr int kCalls = 1000;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) named->getName();
  return ms_since(start) / kCalls;
}

void print_tally(const Tally& t) {
  for (const auto& [kind, count] : t.count) {
    std::printf("    %-8s %6ld calls %9.1f ms  %6.3f ms each\n", kind.c_str(), count, t.ms.at(kind),
                t.ms.at(kind) / static_cast<double>(count));
  }
}

int run(int positions) {
  const auto connection = connect_or_start();
  UnoHost host(connection);
  FakeMarket market;
  for (const auto& symbol : sample::quoted_symbols()) market.records[symbol] = quote_for(symbol);
  FakeClock clock;
  const int rows = 4 * positions;

  std::printf("full refresh of a sample workbook, %d positions on each quote sheet (%d rows)\n",
              positions, rows);
  auto model = sample(connection, positions);
  const double call = one_call_ms(model);
  std::printf("  baseline: one remote call %.3f ms\n\n", call);

  // Wednesday 23:00: the session is open, so no snapshot is due.
  clock.local = DateTime{std::chrono::year{2024} / 9 / 11, std::chrono::hours{23}};
  Tally tally;
  CountingHost counting(host, tally);
  const Run single = measure([&] { FullRefresh(Services{counting, market, clock}).run(149.5); });
  const double macro_ms = tally.ms["macro"];
  long operations = 0;
  for (const auto& [kind, count] : tally.count) operations += count;
  std::printf("one cell at a time (the program's way)\n");
  std::printf("  wall time               %8.1f ms\n", single.ms);
  std::printf("  host operations         %8ld\n", operations);
  std::printf("  UNO messages sent       %8ld  (%.1f per host operation)\n", single.messages,
              static_cast<double>(single.messages) / static_cast<double>(operations));
  print_tally(tally);
  std::printf("  host time per row       %8.3f ms  (%.3f ms without the %ld macros)\n",
              single.ms / rows, (single.ms - macro_ms) / rows, tally.count["macro"]);
  std::printf("                          = %.1f remote calls' worth per row\n\n",
              (single.ms - macro_ms) / rows / call);
  office::close(model);

  model = sample(connection, positions);
  const auto book = host.active_workbook();
  const Run bulk = measure([&] { BulkRefresh(model, *book, market, positions).run(149.5); });
  std::printf("the same reads and writes in bulk (one call per column block)\n");
  std::printf("  wall time               %8.1f ms  (%.2f of one cell at a time)\n", bulk.ms,
              bulk.ms / single.ms);
  std::printf("  UNO messages sent       %8ld\n", bulk.messages);
  std::printf("  cost of one cell at a time: %.1f ms more, %.3f ms per row\n\n",
              single.ms - bulk.ms, (single.ms - bulk.ms) / rows);
  office::close(model);

  // Wednesday 10:00: Tuesday's snapshot is due and both history sheets are written.
  model = sample(connection, positions);
  clock.local = DateTime{std::chrono::year{2024} / 9 / 11, std::chrono::hours{10}};
  const Run with_history = measure([&] { FullRefresh(Services{host, market, clock}).run(149.5); });
  std::printf("with the day's snapshot (asset and position history)\n");
  std::printf("  wall time               %8.1f ms  (%.2f of the refresh alone)\n", with_history.ms,
              with_history.ms / single.ms);
  std::printf("  UNO messages sent       %8ld\n", with_history.messages);
  office::close(model);
  return 0;
}

}  // namespace
}  // namespace marrowfen::bench

int main(int argc, char** argv) {
  int status = 1;
  try {
    status = marrowfen::bench::run(argc > 1 ? std::atoi(argv[1]) : 100);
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
