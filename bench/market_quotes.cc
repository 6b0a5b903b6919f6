// A refresh-sized load on the quote client: 100 quote records one after
// another against the stand-in with 20 ms added to every reply, next to the
// bare transport asking the same URLs in the same run; then the cost of
// reading the largest recorded reply. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "market/quote_summary.h"
#include "market/reply.h"
#include "market/service_client.h"
#include "standin_process.h"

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

// The client as the refreshes use it: session first, then one record per row.
double run_client(const std::string& base, long& connections) {
  ServiceClient client(Endpoints::at(base), ClientSettings{});
  const auto start = Clock::now();
  for (int i = 0; i < kRecords; ++i) client.quote(symbol(i));
  const double wall = ms_since(start);
  connections = client.connections_opened();
  return wall;
}

// The same quote URLs on the bare transport: what the stand-in, loopback and
// libcurl cost by themselves (the session's two requests are done untimed).
double run_transport(const std::string& base) {
  auto transport = make_http_transport(TransportLimits{}, kUserAgent);
  const Endpoints endpoints = Endpoints::at(base);
  std::string cookie;
  for (const auto& line :
       transport->get(endpoints.cookie_url, {}).response.headers_named("set-cookie")) {
    cookie += (cookie.empty() ? "" : "; ") + line.substr(0, line.find(';'));
  }
  const Headers headers{{"Cookie", cookie}};
  const std::string crumb = transport->get(endpoints.crumb_url(), headers).response.body;
  const auto start = Clock::now();
  for (int i = 0; i < kRecords; ++i) transport->get(endpoints.quote_url(symbol(i), crumb), headers);
  return ms_since(start);
}

void bench_requests() {
  marrowfen::market::testing::StandIn standin(symbols(),
                                              {"--latency-ms", std::to_string(kLatencyMs)});
  // Alternate rounds so that drift on the machine hits both sides alike; the
  // best round of each is the figure.
  long connections = 0;
  double baseline = 1e300, wall = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    baseline = std::min(baseline, run_transport(standin.base()));
    wall = std::min(wall, run_client(standin.base(), connections));
  }
  const double floor = kRecords * kLatencyMs;
  const double session = 2 * kLatencyMs;  // the cookie and crumb requests of the first record
  std::printf(
      "quote records: %d one after another, %d ms added latency per request (best of %d runs)\n",
      kRecords, kLatencyMs, kRounds);
  std::printf("  wall time                         %8.1f ms\n", wall);
  std::printf("  floor (%d x %d ms)               %8.1f ms\n", kRecords, kLatencyMs, floor);
  std::printf("  overhead per request beyond floor %8.3f ms  (of which session set-up %.3f ms)\n",
              (wall - floor) / kRecords, session / kRecords);
  std::printf("  bare transport, same URLs         %8.1f ms  (client/transport = %.3f)\n", baseline,
              wall / baseline);
  std::printf("  client cost beyond the transport  %8.3f ms per request\n",
              (wall - session - baseline) / kRecords);
  std::printf("  TCP connections (TLS handshakes)  %8ld\n", connections);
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

int main() {
  try {
    bench_requests();
    bench_parse();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "market bench: %s\n", e.what());
    return 1;
  }
}
