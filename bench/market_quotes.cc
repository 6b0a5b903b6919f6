// A refresh-sized load on the quote client alone: 100 quote records against
// the stand-in. Prints figures; asserts nothing. (The program end to end:
// bench/program_quotes.sh.)
//
// 1. Over plain HTTP/1.1 with 20 ms added to every reply: asked one at a
//    time, as a stream with the window pinned at 4 and at 8, and with the
//    window that adapts (6 at most on HTTP/1.1), each next to the floor of
//    asking one at a time (100 x 20 ms); best of 3.
// 2. Over TLS and HTTP/2 (nghttpx in front of the stand-in), replies spread
//    lognormally (sigma 0.5) around 150 ms and 20 ms: the adaptive window,
//    one at a time and a fixed bound of 8, and the adaptive window with
//    every connection reset once in the middle of the stream (the relay,
//    once the stand-in holds back three quote replies after the first 50, so
//    that the reset is certain to meet requests on their way); the ways
//    alternate run by run, medians; every run must end with every record.
// 3. The same dropped-once run beside an undisturbed one at 150 ms with the
//    machine loaded: six threads spinning beside the client all along.
//    "session" is a fresh client's cookie and crumb and a first quote (which
//    shows the window the connection); "quotes" the stream from its first
//    request to its last record taken, the walk taking 2 ms a row as
//    bench/window_model.py's does.
// 4. The cost of reading the largest recorded reply.
//
//   build/bench/market_bench [RUNS]   (default 5)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "market/quote_summary.h"
#include "market/reply.h"
#include "market/service_client.h"
#include "standin_process.h"
#include "tls_front.h"

namespace {

using namespace marrowfen::market;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kRecords = 100;
constexpr int kLatencyMs = 20;
constexpr int kParses = 40;
constexpr int kRounds = 3;

std::string symbol(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "SYM%03d", i);
  return name;
}

std::vector<std::string> all_symbols() {
  std::vector<std::string> list;
  for (int i = 0; i < kRecords; ++i) list.push_back(symbol(i));
  return list;
}

json symbols() {
  json all = json::object();
  for (int i = 0; i < kRecords; ++i) {
    all[symbol(i)] = {{"modules",
                       {{"price", {{"regularMarketPrice", 100.0 + i}, {"quoteType", "EQUITY"}}},
                        {"summaryDetail",
                         {{"previousClose", 99.5 + i},
                          {"fiftyTwoWeekHigh", 150.0},
                          {"fiftyTwoWeekLow", 50.0},
                          {"dividendYield", 0.012}}},
                        {"quoteType", {{"quoteType", "EQUITY"}}},
                        {"summaryProfile", {{"sector", "Technology"}}}}}};
  }
  return all;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int kOneByOne = -1;

struct Way {
  const char* name;
  int in_flight;  // kOneByOne: quote() one symbol after another; 0: the adaptive window
  double best_ms = 1e300;
  long connections = 0;
};

// A fresh client each time, so each figure includes the session's cookie and
// crumb requests, as a run of the program does.
double run(const std::string& base, Way& way) {
  ClientSettings settings;
  settings.in_flight = std::max(0, way.in_flight);
  ServiceClient client(Endpoints::at(base), settings);
  const auto start = Clock::now();
  if (way.in_flight == kOneByOne) {
    for (const auto& name : all_symbols()) client.quote(name);
  } else {
    const auto stream = client.quotes(all_symbols());
    for (int i = 0; i < kRecords; ++i) stream->next();
  }
  const double wall = ms_since(start);
  way.connections = client.connections_opened();
  return wall;
}

void bench_requests() {
  marrowfen::market::testing::StandIn standin(symbols(),
                                              {"--latency-ms", std::to_string(kLatencyMs)});
  std::vector<Way> ways = {{"one at a time", kOneByOne},
                           {"stream, pinned at 4", 4},
                           {"stream, pinned at 8", 8},
                           {"stream, adaptive", 0}};
  // Alternate rounds so that drift on the machine hits every way alike; the
  // best round of each is the figure.
  for (int round = 0; round < kRounds; ++round) {
    for (Way& way : ways) way.best_ms = std::min(way.best_ms, run(standin.base(), way));
  }
  const double floor = kRecords * kLatencyMs;
  std::printf("quote records: %d, %d ms added latency per request (best of %d runs)\n", kRecords,
              kLatencyMs, kRounds);
  std::printf("  %-22s %8.1f ms  (%d x %d ms, one at a time)\n", "floor", floor, kRecords,
              kLatencyMs);
  for (const Way& way : ways) {
    std::printf("  %-22s %8.1f ms  %.2fx the floor, connections: %ld\n", way.name, way.best_ms,
                way.best_ms / floor, way.connections);
  }
  std::printf("  (each includes the session's cookie and crumb requests, 2 x %d ms)\n", kLatencyMs);
}

// The TLS runs: a way of asking and its figures over the runs.
struct TlsWay {
  const char* name;
  int in_flight;  // 0: the adaptive window
  bool dropped;   // through a relay that resets every connection once
  std::vector<double> session_ms, quotes_ms;
  long asked_again = 0;
  bool all_right = true;
  int runs = 0, complete = 0;  // complete: every record came
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr auto kWalk = std::chrono::milliseconds{2};
constexpr int kDropAfter = 50;  // quote replies before the reset

std::vector<std::string> standin_options(int latency_ms) {
  return {"--latency-ms", std::to_string(latency_ms), "--latency-sigma", "0.5", "--seed", "1"};
}

void run_tls(const std::string& base, const std::string& ca_file, TlsWay& way) {
  ClientSettings settings;
  settings.in_flight = way.in_flight;
  settings.ca_file = ca_file;
  ServiceClient client(Endpoints::at(base), settings);
  ++way.runs;
  try {
    // The session, and a first quote that shows the window the connection.
    const auto start = Clock::now();
    client.quote(symbol(0));
    const auto first = Clock::now();
    const auto stream = client.quotes(all_symbols());
    for (int i = 0; i < kRecords; ++i) {
      const auto record = stream->next();
      if (std::get<double>(record.at("regularMarketPrice")) != 100.0 + i) way.all_right = false;
      std::this_thread::sleep_for(kWalk);
    }
    way.quotes_ms.push_back(ms_since(first));
    way.session_ms.push_back(std::chrono::duration<double, std::milli>(first - start).count());
    ++way.complete;
  } catch (const marrowfen::Error& e) {
    std::printf("  (%s: %s)\n", way.name, e.description().c_str());
  }
  way.asked_again += client.asked_again();
}

// One run of a way: on the shared stand-in, or, dropped, on a stand-in of its
// own that holds back the quote replies after the session's and kDropAfter
// more until the relay in front of its TLS front has reset every connection.
void run_way(marrowfen::market::testing::StandIn& standin,
             const marrowfen::market::testing::TlsFront& front, const std::string& nghttpx,
             int latency_ms, TlsWay& way) {
  using marrowfen::market::testing::Relay;
  using marrowfen::market::testing::StandIn;
  using marrowfen::market::testing::TlsFront;
  if (!way.dropped) return run_tls(front.base(), front.ca_file(), way);
  std::vector<std::string> options = standin_options(latency_ms);
  const auto hold = StandIn::holding_args(1 + kDropAfter);
  options.insert(options.end(), hold.begin(), hold.end());
  StandIn own(symbols(), options);
  TlsFront own_front(nghttpx, own.base(), 100);
  Relay relay(own_front.base(), own.relay_args_resetting_when_held(3));
  run_tls(relay.base(), own_front.ca_file(), way);
  (void)standin;
}

void print_ways(const std::vector<TlsWay>& ways) {
  const double base = median(ways[0].quotes_ms);
  std::printf("  %-26s %9s %9s %9s %8s  %s\n", "", "quotes", "session", "total", "x quotes",
              "asked again, rows right, runs complete");
  for (const TlsWay& way : ways) {
    std::vector<double> totals;
    for (std::size_t i = 0; i < way.quotes_ms.size(); ++i) {
      totals.push_back(way.quotes_ms[i] + way.session_ms[i]);
    }
    std::printf("  %-26s %9.0f %9.0f %9.0f %8.2f  %ld, %s, %d of %d\n", way.name,
                median(way.quotes_ms), median(way.session_ms), median(totals),
                median(way.quotes_ms) / base, way.asked_again, way.all_right ? "all" : "NOT ALL",
                way.complete, way.runs);
  }
}

void bench_tls(int latency_ms, int runs, int busy_threads = 0) {
  const std::string nghttpx = marrowfen::market::testing::find_program("nghttpx");
  if (nghttpx.empty()) {
    std::printf("TLS and HTTP/2: needs nghttpx (nghttp2-proxy)\n");
    return;
  }
  marrowfen::market::testing::StandIn standin(symbols(), standin_options(latency_ms));
  marrowfen::market::testing::TlsFront front(nghttpx, standin.base(), 100);
  if (!front.running()) {
    std::printf("TLS and HTTP/2: the TLS front did not start\n");
    return;
  }
  std::vector<TlsWay> ways;
  if (busy_threads == 0) {
    ways = {{"adaptive window", 0, false, {}, {}},
            {"one at a time", 1, false, {}, {}},
            {"fixed bound of 8", 8, false, {}, {}},
            {"adaptive, dropped once", 0, true, {}, {}}};
  } else {
    ways = {{"adaptive, undisturbed", 0, false, {}, {}},
            {"adaptive, dropped once", 0, true, {}, {}}};
  }
  // The load: threads that spin beside the client's, all along.
  std::atomic<bool> loaded{true};
  std::vector<std::thread> busy;
  for (int i = 0; i < busy_threads; ++i) {
    busy.emplace_back([&] {
      while (loaded.load(std::memory_order_relaxed)) {
      }
    });
  }
  for (int round = 0; round < runs; ++round) {
    for (TlsWay& way : ways) run_way(standin, front, nghttpx, latency_ms, way);
  }
  loaded = false;
  for (std::thread& t : busy) t.join();
  std::printf(
      "\nTLS and HTTP/2, %d records, median %d ms (sigma 0.5), walk %lld ms a row%s; medians of "
      "%d runs\n",
      kRecords, latency_ms, static_cast<long long>(kWalk.count()),
      busy_threads > 0 ? (", " + std::to_string(busy_threads) + " threads spinning beside").c_str()
                       : "",
      runs);
  print_ways(ways);
  std::printf(
      "  (dropped once: every connection reset once the stand-in holds 3 quote replies after "
      "%d; total = session + quotes)\n",
      kDropAfter);
}

void bench_parse() {
  const std::string body =
      marrowfen::market::testing::read_fixture("quoteSummary-all-AAPL.body.json");
  const HttpResponse reply{200, {{"content-type", "application/json"}}, body};
  const Subject subject{"AAPL", Fetching::kQuote};
  std::size_t sink = 0;
  auto start = Clock::now();
  for (int i = 0; i < kParses; ++i) sink += json::parse(body).size();
  const double parse_only = ms_since(start) / kParses;
  start = Clock::now();
  for (int i = 0; i < kParses; ++i) {
    sink += quote_record_from(json_reply(reply, "quoteSummary", subject), subject).size();
  }
  const double record = ms_since(start) / kParses;
  std::printf("reading the recorded AAPL reply (%zu bytes, all 30 modules)\n", body.size());
  std::printf("  quote record from the reply       %8.3f ms\n", record);
  std::printf("  JSON parse alone (baseline)       %8.3f ms  (record/parse = %.3f)\n", parse_only,
              record / parse_only);
  std::printf("  as a share of one %d ms request    %8.1f %%\n", kLatencyMs,
              100.0 * record / kLatencyMs);
  if (sink == 0) std::printf("(nothing parsed)\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  try {
    bench_requests();
    bench_tls(150, runs);
    bench_tls(20, runs);
    bench_tls(150, runs, 6);
    bench_parse();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "market bench: %s\n", e.what());
    return 1;
  }
}
