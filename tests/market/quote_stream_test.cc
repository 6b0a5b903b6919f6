// Quote streams against the stand-in over real HTTP/1.1: requests overlap up
// to the window on at most that many connections, rows ahead of the walk are
// asked for while an earlier reply takes its time, records come out in the
// order asked, a failure comes out at its own place with the description
// quote() gives and nothing is asked for once it is known, a storm of 429s
// ends in every record right, and a stream dropped early lets go at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "base/error.h"
#include "client_helpers.h"
#include "standin_process.h"

namespace marrowfen::market::testing {
namespace {

using nlohmann::json;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
const std::vector<std::string> kLatency = {"--latency-ms", "40"};

// A limit no test waits out: a stream that waited for a reply instead of
// dropping it would hang the test until ctest stops it.
const TransportLimits kNoTimeLimit{std::chrono::milliseconds{10'000}, std::chrono::hours{1}};

std::string sym(int i) {
  std::string name = "S";
  return name += std::to_string(i);
}
double price_of(const std::string& symbol) { return 100 + std::stoi(symbol.substr(1)); }

// S0..S(n-1), each priced by its number; HANG, whose reply never comes;
// SLOW, which fails (a 403, never asked again) after 1.5 s; LATE, priced 7,
// whose reply waits until 30 other quote replies have gone (5 s at most);
// no NOPE at all.
json symbols(int n = 40) {
  json all = json::object();
  for (int i = 0; i < n; ++i) {
    all[sym(i)] = {{"modules", {{"price", {{"regularMarketPrice", price_of(sym(i))}}}}}};
  }
  all["HANG"] = {{"modules", json::object()}, {"fail", "hang"}};
  all["SLOW"] = {{"modules", json::object()}, {"fail", "403"}, {"delay_ms", 1500}};
  all["LATE"] = {{"modules", {{"price", {{"regularMarketPrice", 7}}}}},
                 {"delay_ms", 5000},
                 {"release_after", 30}};
  return all;
}

// The most requests on their way at once for a setting: on HTTP/1.1 the
// adaptive window keeps to 6 connections; a pinned one to its size.
int bound_of(int in_flight) {
  return in_flight <= 0 ? RequestWindow::kMostOnHttp1 : std::min(in_flight, kMostInFlight);
}

std::vector<std::string> first(int n) {
  std::vector<std::string> list;
  for (int i = 0; i < n; ++i) list.push_back(sym(i));
  return list;
}

double price(const QuoteRecord& record) {
  return std::get<double>(record.at("regularMarketPrice"));
}

bool is_quote(const Exchange& e) { return e.request.find("/quoteSummary/") != std::string::npos; }

std::size_t count_of(const std::vector<Exchange>& log, const std::string& request) {
  return std::count_if(log.begin(), log.end(),
                       [&](const Exchange& e) { return e.request == request; });
}

std::set<int> connections_of(const std::vector<Exchange>& log) {
  std::set<int> ids;
  for (const Exchange& e : log) ids.insert(e.connection);
  return ids;
}

struct StreamCase {
  std::string name;
  std::vector<std::string> symbols;
  int in_flight = 0;                      // as set: 0 adapts, 1..32 pins
  std::vector<std::string> standin_args;  // beside the latency
  std::size_t fails_at = kNone;           // the next() that fails
  std::size_t dropped_after = kNone;      // the stream is dropped after this many records
  // The stand-in holds its first quote replies back until this many are in
  // at once (so that they certainly overlap, however fast the machine), and
  // the log must show them.
  int overlap_at_least = 0;
};

TEST(QuoteStreamTest, RecordsComeInOrderAndFailuresAtTheirOwnPlace) {
  const std::vector<StreamCase> cases = {
      {"forty, adaptive", first(40), 0, {}, kNone, kNone, 5},
      {"twelve, pinned at 4", first(12), 4, {}, kNone, kNone, 2},
      {"pinned at most at 32", first(36), 100, {}, kNone, kNone, 7},
      {"a symbol listed twice is asked twice", {"S0", "S1", "S0", "S2", "S0"}, 0, {}},
      {"a failure in the middle with a later reply still on its way",
       {"S0", "S1", "S2", "NOPE", "HANG", "S5", "S6"},
       0,
       {},
       3},
      {"a failure first", {"NOPE", "S1", "S2"}, 0, {}, 0},
      {"a failure last", {"S0", "S1", "NOPE"}, 0, {}, 2},
      {"an empty ticker fails at its place", {"S0", "", "S2", "S3"}, 0, {}, 1},
      {"no session to be had: set up once, fails first", first(6), 0, {"--fail", "crumb=403"}, 0},
      {"dropped after one record while a reply hangs", {"S0", "HANG", "S2", "S3"}, 0, {}, kNone, 1},
      {"dropped before any record", {"HANG", "S1", "S2"}, 0, {}, kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = kLatency;
    args.insert(args.end(), c.standin_args.begin(), c.standin_args.end());
    if (c.overlap_at_least > 0) {
      args.insert(args.end(),
                  {"--hold-after", "0", "--release-when-held", std::to_string(c.overlap_at_least)});
    }
    StandIn standin(symbols(), args);
    RecordingClient rc(standin.base(), kNoTimeLimit, c.in_flight);
    const int bound = bound_of(c.in_flight);
    const std::size_t records = std::min({c.fails_at, c.dropped_after, c.symbols.size()});
    std::string failure = "(no error)";
    {
      const auto stream = rc.client.quotes(c.symbols);
      for (std::size_t i = 0; i < records; ++i) {
        EXPECT_EQ(price(stream->next()), price_of(c.symbols[i])) << i;
      }
      if (c.fails_at != kNone) {
        failure = error_of([&] { stream->next(); });
        // Nothing more is handed out: the same failure again.
        EXPECT_EQ(error_of([&] { stream->next(); }), failure);
      }
    }  // dropped here: what is still on its way is abandoned, not waited for
    const auto log = standin.exchanges();
    if (c.fails_at != kNone) {
      EXPECT_EQ(failure, error_of([&] { rc.client.quote(c.symbols[c.fails_at]); }));
    }
    EXPECT_LE(most_in_flight(log), bound);
    EXPECT_GE(most_in_flight(log), c.overlap_at_least);
    EXPECT_LE(connections_of(log).size(), static_cast<std::size_t>(bound));
    EXPECT_LE(rc.client.connections_opened(), bound);
    // The session is set up once, before requests overlap (unless the
    // stream was dropped first).
    EXPECT_EQ(count_of(log, "GET /"), count_of(log, "GET /v1/test/getcrumb"));
    EXPECT_LE(count_of(log, "GET /"), 1u);
    if (records == c.symbols.size()) {
      EXPECT_EQ(std::count_if(log.begin(), log.end(), is_quote), c.symbols.size());
    }
  }
}

TEST(QuoteStreamTest, ManyRequestsRefusedForACrumbRenewTheSessionOnce) {
  StandIn standin(symbols(), {"--latency-ms", "40", "--fail", "quote=401*1"});
  RecordingClient rc(standin.base(), kNoTimeLimit);
  const auto names = first(12);
  const auto stream = rc.client.quotes(names);
  for (const auto& name : names) EXPECT_EQ(price(stream->next()), price_of(name)) << name;
  const auto log = standin.exchanges();
  EXPECT_EQ(count_of(log, "GET /"), 2u);
  EXPECT_EQ(count_of(log, "GET /v1/test/getcrumb"), 2u);
}

// The walk does not hold the asking up: while the first record takes its
// time (its reply waits for 30 others, which come only if the rows below
// were asked for meanwhile; else it comes after 5 s, first), every other row
// is asked for (the window alone bounds how many are on their way), and the
// records still come out in order.
TEST(QuoteStreamTest, RowsAheadOfTheWalkAreAskedForWhileAnEarlierReplyTakesItsTime) {
  StandIn standin(symbols(), kLatency);
  RecordingClient rc(standin.base(), kNoTimeLimit);
  std::vector<std::string> names = {"LATE"};
  for (const auto& name : first(30)) names.push_back(name);
  {
    const auto stream = rc.client.quotes(names);
    EXPECT_EQ(price(stream->next()), 7.0);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(price(stream->next()), price_of(sym(i))) << i;
  }
  const auto log = standin.exchanges();
  const auto late = std::find_if(log.begin(), log.end(), [](const Exchange& e) {
    return e.request.starts_with("GET /v10/finance/quoteSummary/LATE?");
  });
  ASSERT_NE(late, log.end());
  ASSERT_TRUE(late->out_ms.has_value());
  const auto before_late = std::count_if(log.begin(), log.end(), [&](const Exchange& e) {
    return is_quote(e) && e.out_ms && *e.out_ms < *late->out_ms;
  });
  EXPECT_EQ(before_late, 30);
  EXPECT_LE(most_in_flight(log), RequestWindow::kMostOnHttp1);
}

// A failure that takes its time, at row 6 of 120: rows below it are asked
// for meanwhile, but none once the failure is known, and what is still on
// its way then is dropped.
TEST(QuoteStreamTest, NothingIsAskedForOnceAFailureIsKnown) {
  for (const int in_flight : {0, 1, 4}) {
    SCOPED_TRACE(in_flight);
    StandIn standin(symbols(120), {"--latency-ms", "100"});
    RecordingClient rc(standin.base(), kNoTimeLimit, in_flight);
    auto names = first(120);
    names[6] = "SLOW";
    {
      const auto stream = rc.client.quotes(names);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(price(stream->next()), price_of(names[i]));
      EXPECT_THAT(error_of([&] { stream->next(); }), HasSubstr("「SLOW」"));
    }
    const auto log = standin.exchanges();
    const auto slow = std::find_if(log.begin(), log.end(), [](const Exchange& e) {
      return e.request.starts_with("GET /v10/finance/quoteSummary/SLOW?");
    });
    ASSERT_NE(slow, log.end());
    ASSERT_TRUE(slow->out_ms.has_value());
    // Requests the client had sent before the failure reached it may land
    // after it went: at most the others of the window then (which had their
    // seats). Any more were asked for once it was known.
    const auto asked_after = std::count_if(log.begin(), log.end(), [&](const Exchange& e) {
      return is_quote(e) && e.in_ms > *slow->out_ms;
    });
    EXPECT_LE(asked_after, bound_of(in_flight) - 1);
    const auto quotes = std::count_if(log.begin(), log.end(), is_quote);
    EXPECT_LT(quotes, 120);
    if (in_flight == 1) {
      EXPECT_EQ(quotes, 7);
    }
    EXPECT_LE(most_in_flight(log), bound_of(in_flight));
    EXPECT_EQ(count_of(log, "GET /"), 1u);
  }
}

struct BadDayCase {
  std::string name;
  std::vector<std::string> standin_args;  // beside the latency
  long asked_after_pause;                 // tries sent again after a pause
  std::size_t sessions;                   // cookie requests: the session set up, and renewed
};

// The service's bad days in a 60-row stream: a 503 (an HTML page) on three of
// its quote requests, and the first 12 quote requests refused for their
// crumb although it is right (as in June 2025). Every record comes out right
// and in order; the refused ones were asked again after a pause, the session
// renewed once at most.
TEST(QuoteStreamTest, ABadDayOfTheServiceEndsInACompleteCorrectStream) {
  const std::vector<BadDayCase> cases = {
      {"three 503s", {"--fail", "quote=503@10,30,50"}, 3, 1},
      {"the first 12 refused for their crumb", {"--fail", "quote=invalid-crumb*12"}, -1, 2},
      {"both", {"--fail", "quote=invalid-crumb*12", "--fail", "quote=503@20,40,60"}, -1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = kLatency;
    args.insert(args.end(), c.standin_args.begin(), c.standin_args.end());
    StandIn standin(symbols(60), args);
    RecordingClient rc(standin.base(), kNoTimeLimit);
    {
      const auto stream = rc.client.quotes(first(60));
      for (int i = 0; i < 60; ++i) EXPECT_EQ(price(stream->next()), price_of(sym(i))) << i;
    }
    if (c.asked_after_pause >= 0) {
      EXPECT_EQ(rc.client.asked_after_pause(), c.asked_after_pause);
    } else {
      EXPECT_GE(rc.client.asked_after_pause(), 1);
    }
    const auto log = standin.exchanges();
    EXPECT_EQ(count_of(log, "GET /"), c.sessions);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const Exchange& e) { return is_quote(e) && e.status == 200; }),
              60);
    EXPECT_LE(most_in_flight(log), RequestWindow::kMostOnHttp1);
    for (const long wait : rc.waits) EXPECT_LE(wait, 2000);
  }
}

// A service that answers 503 to everything: the session's first request is
// asked again after its pauses, and then the stream fails at its first
// record, saying so, and that a later try may meet none of it; the whole
// client waited within its allowance.
TEST(QuoteStreamTest, AServiceAnswering503ToEverythingFailsWithinTheRunsBounds) {
  StandIn standin(symbols(60), {"--latency-ms", "10", "--fail", "any=503"});
  RecordingClient rc(standin.base(), kNoTimeLimit);
  std::string failure;
  bool may_pass = false;
  {
    const auto stream = rc.client.quotes(first(60));
    try {
      stream->next();
    } catch (const Error& e) {
      failure = e.description();
      may_pass = e.may_pass();
    }
  }
  EXPECT_THAT(failure, HasSubstr("「S0」の株価情報を取得できません"));
  EXPECT_THAT(failure, HasSubstr("HTTP 503"));
  EXPECT_TRUE(may_pass);
  EXPECT_THAT(rc.waits, ::testing::ElementsAre(500, 1000, 2000));
  EXPECT_EQ(standin.requests().size(), 4u);  // the cookie request, and its three again
  long waited = 0;
  for (const long wait : rc.waits) waited += wait;
  EXPECT_LE(waited, RetryPolicy{}.pause_allowance.count());
}

struct StormCase {
  std::string name;
  int in_flight;
  std::vector<std::string> standin_args;  // beside the latency
  std::vector<long> waits;                // when they are known in advance
  int window_after;                       // the most the window is at the end (0: any)
};

// 429s in the middle of a stream: every record still comes out right and in
// order. The adaptive window is cut and grows back, to no more than the
// service took; a pinned one goes one at a time for good, and from the
// refused request's retry on the stand-in never holds two.
TEST(QuoteStreamTest, AStormOf429sEndsInACompleteCorrectStream) {
  const std::vector<StormCase> cases = {
      {"adaptive, a service that refuses beyond 3 at once", 0, {"--refuse-beyond", "3"}, {}, 3},
      {"adaptive, one refusal", 0, {"--fail", "quote=429*1"}, {1000}, 0},
      {"adaptive, a refusal with Retry-After", 0, {"--fail", "quote=retry-after-2*1"}, {2000}, 0},
      {"adaptive, the crumb refused before any quote went out",
       0,
       {"--fail", "crumb=429*1"},
       {1000},
       0},
      {"pinned at 4, one refusal", 4, {"--fail", "quote=429*1"}, {1000}, 1},
      {"pinned at 6, a service that refuses beyond 3", 6, {"--refuse-beyond", "3"}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = kLatency;
    args.insert(args.end(), c.standin_args.begin(), c.standin_args.end());
    StandIn standin(symbols(), args);
    RecordingClient rc(standin.base(), kNoTimeLimit, c.in_flight);
    for (const int n : {40, 12}) {
      const auto stream = rc.client.quotes(first(n));
      for (int i = 0; i < n; ++i) EXPECT_EQ(price(stream->next()), price_of(sym(i))) << i;
    }
    if (!c.waits.empty()) {
      EXPECT_EQ(rc.waits, c.waits);
    }
    const auto window = rc.client.window();
    EXPECT_GE(window.refusals, 1);
    if (c.in_flight > 0) {
      EXPECT_EQ(window.size, c.window_after);  // one at a time for good
    } else {
      // Cut, and grown again: never one at a time for good. Within what the
      // service took (a run past 10 s forgets the refusal, grows past it, is
      // refused and cut once more).
      EXPECT_GE(window.size, 2);
      if (c.window_after > 0) {
        EXPECT_LE(window.size, c.window_after);
      }
    }
    const auto log = standin.exchanges();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const Exchange& e) { return is_quote(e) && e.status == 200; }),
              52);
    if (c.in_flight > 0) {
      const auto refused =
          std::find_if(log.begin(), log.end(), [](const Exchange& e) { return e.status == 429; });
      ASSERT_NE(refused, log.end());
      const auto retry = std::find_if(
          refused + 1, log.end(), [&](const Exchange& e) { return e.request == refused->request; });
      ASSERT_NE(retry, log.end());
      EXPECT_THAT(std::vector<Exchange>(retry, log.end()), Each(Field(&Exchange::in_flight, 1)));
    }
  }
}

}  // namespace
}  // namespace marrowfen::market::testing
