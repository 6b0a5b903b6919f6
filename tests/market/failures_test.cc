// Every way a request can fail ends in one Error that names the ticker and
// says what happened, and says whether a later try of the whole run may not
// meet it (Error::may_pass); none crashes or hangs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "client_helpers.h"
#include "standin_process.h"

namespace marrowfen::market::testing {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

json one_symbol() {
  return {{"AAPL",
           {{"modules", {{"price", {{"regularMarketPrice", 245.55}}}}},
            {"bars",
             {{"zone", "America/New_York"},
              {"rows", json::array({json::array({"2020-11-02", 108.77})})}}}}}};
}

enum class Ask { kQuote, kBars };

constexpr bool kMayPass = true;
constexpr bool kWillNotPass = false;

struct FailureCase {
  std::string name;
  std::vector<std::string> standin_args;
  Ask ask;
  std::string symbol;
  std::vector<std::string> expected;  // parts of the description
  bool may_pass;
};

// The description and whether the failure may pass.
template <typename Action>
std::pair<std::string, bool> failure_of(Action&& action) {
  try {
    action();
  } catch (const Error& e) {
    return {e.description(), e.may_pass()};
  }
  return {"(no error)", false};
}

std::pair<std::string, bool> run(const FailureCase& c, RecordingClient& rc) {
  return failure_of([&] {
    if (c.ask == Ask::kQuote) {
      rc.client.quote(c.symbol);
    } else {
      rc.client.daily_bars(c.symbol, "7d", "1d");
    }
  });
}

TEST(FailureTest, EachFailureIsOneErrorNamingTheTickerAndWhatHappened) {
  const std::vector<FailureCase> cases = {
      {"unknown symbol",
       {},
       Ask::kQuote,
       "NOPE",
       {"「NOPE」の株価情報を取得できません", "銘柄が見つかりません",
        "Not Found: Quote not found for symbol: NOPE"},
       kWillNotPass},
      {"unknown symbol, bars",
       {},
       Ask::kBars,
       "NOPE",
       {"「NOPE」の日足を取得できません", "銘柄が見つかりません",
        "No data found, symbol may be delisted"},
       kWillNotPass},
      {"HTTP error page",
       {"--fail", "quote=503"},
       Ask::kQuote,
       "AAPL",
       {"「AAPL」", "HTML のページ", "HTTP 503"},
       kMayPass},
      {"HTML where JSON was expected",
       {"--fail", "chart=html"},
       Ask::kBars,
       "AAPL",
       {"「AAPL」の日足", "HTML のページ", "HTTP 200"},
       kWillNotPass},
      {"plain text",
       {"--fail", "quote=text"},
       Ask::kQuote,
       "AAPL",
       {"「AAPL」", "テキスト", "Service temporarily unavailable"},
       kWillNotPass},
      {"malformed JSON",
       {"--fail", "quote=garbage"},
       Ask::kQuote,
       "AAPL",
       {"「AAPL」", "JSON が壊れているか、途中で切れています"},
       kWillNotPass},
      {"empty body",
       {"--fail", "chart=empty"},
       Ask::kBars,
       "AAPL",
       {"「AAPL」", "応答が空です"},
       kWillNotPass},
      {"connection closed mid-body",
       {"--fail", "quote=cut"},
       Ask::kQuote,
       "AAPL",
       {"「AAPL」", "途中で途切れました"},
       kMayPass},
      {"connection closed without reply",
       {"--fail", "chart=close"},
       Ask::kBars,
       "AAPL",
       {"「AAPL」", "途中で途切れました"},
       kMayPass},
      {"no crumb to be had",
       {"--fail", "crumb=503"},
       Ask::kQuote,
       "AAPL",
       {"「AAPL」", "crumb を取得できません", "HTTP 503"},
       kMayPass},
      {"a page instead of a crumb",
       {"--fail", "crumb=html"},
       Ask::kQuote,
       "AAPL",
       {"「AAPL」", "crumb を取得できません", "HTML"},
       kWillNotPass},
      {"429 that does not end",
       {"--fail", "quote=429"},
       Ask::kQuote,
       "AAPL",
       {"「AAPL」", "アクセスが多すぎる", "HTTP 429", "3 回試行"},
       kMayPass},
      {"429 on the crumb",
       {"--fail", "crumb=429-html"},
       Ask::kQuote,
       "AAPL",
       {"「AAPL」", "HTTP 429"},
       kMayPass},
      {"a proxy that asks for sign-in (from the first request, the cookie's)",
       {"--fail", "any=407"},
       Ask::kQuote,
       "AAPL",
       {"「AAPL」の株価情報を取得できません",
        "プロキシ サーバーがサインインを求めています (HTTP 407)", "127.0.0.1", "管理者に"},
       kMayPass},
      {"a proxy that asks for sign-in, bars",
       {"--fail", "chart=407"},
       Ask::kBars,
       "AAPL",
       {"「AAPL」の日足", "サインインを求めています (HTTP 407)"},
       kMayPass},
      {"Retry-After beyond 10 s",
       {"--fail", "chart=retry-after-60"},
       Ask::kBars,
       "AAPL",
       {"「AAPL」", "60 秒後に再試行"},
       kMayPass},
      {"a 502 on every try of the chart",
       {"--fail", "chart=502"},
       Ask::kBars,
       "AAPL",
       {"「AAPL」の日足", "HTML のページ", "HTTP 502"},
       kMayPass},
      {"the cookie request answered 500 on every try",
       {"--fail", "cookie=500"},
       Ask::kQuote,
       "AAPL",
       {"「AAPL」", "cookie を取得できません", "HTTP 500"},
       kMayPass},
      {"the crumb still refused after its renewal",
       {"--fail", "quote=invalid-crumb"},
       Ask::kQuote,
       "AAPL",
       {"「AAPL」", "認証を新しくしても拒否されました", "HTTP 401", "Invalid Crumb"},
       kMayPass},
      {"a status that says no (403)",
       {"--fail", "quote=403"},
       Ask::kQuote,
       "AAPL",
       {"「AAPL」", "HTTP 403"},
       kWillNotPass},
  };
  for (const auto& c : cases) {
    StandIn standin(one_symbol(), c.standin_args);
    RecordingClient rc(standin.base());
    const auto [error, may_pass] = run(c, rc);
    for (const auto& part : c.expected) EXPECT_THAT(error, HasSubstr(part)) << c.name;
    EXPECT_EQ(may_pass, c.may_pass) << c.name << ": " << error;
  }
}

TEST(FailureTest, NoServiceAtAllIsReportedByKindAndMayPass) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:" + std::to_string(closed_port()), "に接続できません"},
      {"http://nonexistent.invalid", "名前を解決できません"},
  };
  for (const auto& [base, expected] : cases) {
    RecordingClient rc(base);
    const auto [error, may_pass] = failure_of([&] { rc.client.quote("7203.T"); });
    EXPECT_THAT(error,
                AllOf(HasSubstr("「7203.T」の株価情報を取得できません"), HasSubstr(expected)))
        << base;
    EXPECT_TRUE(may_pass) << base;
  }
}

// A ticker left empty will be empty on the next try too; nothing is asked.
TEST(FailureTest, AnEmptyTickerWillNotPass) {
  RecordingClient rc("http://127.0.0.1:" + std::to_string(closed_port()));
  const auto [error, may_pass] = failure_of([&] { rc.client.quote(""); });
  EXPECT_THAT(error, HasSubstr("ティッカーが空です"));
  EXPECT_FALSE(may_pass);
}

#ifndef _WIN32
// Through a proxy to an HTTPS server, libcurl meets the 407 as the answer to
// its CONNECT, before any reply of the server: the same description.
TEST(FailureTest, AProxyThatWantsASignInBeforeItOpensATunnelSaysSo) {
  StandIn proxy(one_symbol(), {"--fail", "any=407"});
  ::setenv("https_proxy", proxy.base().c_str(), 1);
  std::string error;
  {
    RecordingClient rc("https://127.0.0.1:9");  // never reached: the proxy answers first
    error = error_of([&] { rc.client.quote("AAPL"); });
  }
  ::unsetenv("https_proxy");
  EXPECT_THAT(error, AllOf(HasSubstr("「AAPL」の株価情報を取得できません"),
                           HasSubstr("サインインを求めています (HTTP 407)")));
  EXPECT_THAT(proxy.requests(), ElementsAre("CONNECT 127.0.0.1:9"));
}
#endif

// A reply that stops coming is the reply timeout, on a fresh connection as on
// one kept from the request before.
TEST(FailureTest, ASilentServerRunsIntoTheReplyTimeoutOnAnyConnection) {
#ifdef _WIN32
  // These tests run on Windows only under wine (the stand-in is a Linux
  // program), and wine 8's WinHTTP ignores the send and receive timeouts of
  // WinHttpSetTimeouts: with 300 ms set, WinHttpSendRequest to a server that
  // accepts and stays silent returned only when that server closed, 25 s later.
  GTEST_SKIP() << "wine's WinHTTP ignores the receive timeout";
#endif
  for (const bool kept : {false, true}) {
    StandIn standin(one_symbol(), {"--fail", "chart=hang"});
    RecordingClient rc(standin.base(), TransportLimits{std::chrono::milliseconds{2000},
                                                       std::chrono::milliseconds{300}});
    if (kept) rc.client.quote("AAPL");  // leaves its connection open for the next
    const auto [error, may_pass] = failure_of([&] { rc.client.daily_bars("AAPL", "7d", "1d"); });
    EXPECT_THAT(error,
                AllOf(HasSubstr("「AAPL」の日足"), HasSubstr("0.30 秒以内に応答がありません")))
        << (kept ? "kept connection" : "fresh connection");
    EXPECT_TRUE(may_pass);
    EXPECT_EQ(rc.client.connections_opened(), 1);
  }
}

struct RetryCase {
  std::string rule;
  bool succeeds;
  std::vector<long> waits;  // milliseconds, in order
};

// Without Retry-After: 1 s, then 5 s before the last try, when a limit that
// held a moment ago is likelier gone.
TEST(RetryTest, A429IsTriedAgainAtMostTwiceWithGrowingWaits) {
  const std::vector<RetryCase> cases = {
      {"quote=429*1", true, {1000}},
      {"quote=429*2", true, {1000, 5000}},
      {"quote=429*3", false, {1000, 5000}},
      {"quote=retry-after-3*1", true, {3000}},
      {"quote=retry-after-10*2", true, {10000, 10000}},
      {"quote=retry-after-11*1", false, {}},
      {"cookie=429*1", true, {1000}},
  };
  for (const auto& c : cases) {
    StandIn standin(one_symbol(), {"--fail", c.rule});
    RecordingClient rc(standin.base());
    const std::string error = error_of([&] { rc.client.quote("AAPL"); });
    EXPECT_EQ(error == "(no error)", c.succeeds) << c.rule << ": " << error;
    EXPECT_EQ(rc.waits, c.waits) << c.rule;
  }
}

// A read that may succeed a moment later goes again after 0.5, 1 and 2 s:
// a 5xx of any request (an HTML error page as the service's are), and a
// quote refused for its crumb after the crumb was renewed.
TEST(RetryTest, A5xxOrACrumbRefusedAfterItsRenewalIsAskedAgainAfterGrowingPauses) {
  const std::vector<RetryCase> cases = {
      {"quote=503*1", true, {500}},
      {"quote=502*3", true, {500, 1000, 2000}},
      {"quote=504*4", false, {500, 1000, 2000}},
      {"chart=503*2", true, {500, 1000}},
      {"cookie=503*1", true, {500}},
      {"crumb=500*2", true, {500, 1000}},
      // Refused for its crumb twice: renewed after the first, paused after
      // the second.
      {"quote=invalid-crumb*2", true, {500}},
      {"quote=invalid-crumb*4", true, {500, 1000, 2000}},
      {"quote=invalid-crumb*5", false, {500, 1000, 2000}},
  };
  for (const auto& c : cases) {
    StandIn standin(one_symbol(), {"--fail", c.rule});
    RecordingClient rc(standin.base());
    const std::string error = error_of([&] {
      if (c.rule.starts_with("chart")) {
        rc.client.daily_bars("AAPL", "7d", "1d");
      } else {
        rc.client.quote("AAPL");
      }
    });
    EXPECT_EQ(error == "(no error)", c.succeeds) << c.rule << ": " << error;
    EXPECT_EQ(rc.waits, c.waits) << c.rule;
  }
}

// The pauses of one client (one run) have an allowance: once it is spent, a
// 5xx fails at once, as it did before there were pauses.
TEST(RetryTest, ThePausesOfARunKeepToItsAllowance) {
  StandIn standin(one_symbol(), {"--fail", "chart=503"});
  ClientSettings settings;
  std::vector<long> waits;
  settings.sleep = [&](std::chrono::milliseconds wait) { waits.push_back(wait.count()); };
  settings.retry.pause_allowance = std::chrono::milliseconds{5000};
  ServiceClient client(Endpoints::at(standin.base()), settings);
  for (int i = 0; i < 3; ++i) error_of([&] { client.daily_bars("AAPL", "7d", "1d"); });
  // 3.5 s for the first, 1.5 s of the 2 s pause left for the second (its
  // first two pauses), nothing for the third.
  EXPECT_THAT(waits, ElementsAre(500, 1000, 2000, 500, 1000));
  EXPECT_EQ(standin.requests().size(), 4u + 3u + 1u);
}

TEST(RetryTest, OtherErrorsAreNotRetried) {
  for (const char* rule : {"chart=403", "chart=404", "chart=html"}) {
    StandIn standin(one_symbol(), {"--fail", rule});
    RecordingClient rc(standin.base());
    error_of([&] { rc.client.daily_bars("AAPL", "7d", "1d"); });
    EXPECT_THAT(rc.waits, IsEmpty()) << rule;
    EXPECT_THAT(standin.requests(), ElementsAre("GET /v8/finance/chart/AAPL?range=7d&interval=1d"))
        << rule;
  }
}

}  // namespace
}  // namespace marrowfen::market::testing
