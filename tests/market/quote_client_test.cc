// The quote client against the stand-in over real HTTP: records from the
// recorded replies, the session's requests, and how symbols reach the path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "client_helpers.h"
#include "market/market_data.h"
#include "standin_process.h"

namespace marrowfen::market::testing {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An empty value removes the variable.
void set_variable(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());
#else
  if (value.empty()) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value.c_str(), 1);
  }
#endif
}

json recorded_symbols() {
  return {{"AAPL",
           {{"modules_from", fixture_path("quoteSummary-all-AAPL.body.json")},
            {"chart_from", fixture_path("chart-AAPL-2020-08-31-to-2020-11-07.body.json")}}},
          {"QQQ", {{"modules_from", fixture_path("quoteSummary-all-QQQ.body.json")}}},
          {"EURUSD=X", {{"modules_from", fixture_path("quoteSummary-all-EURUSD=X.body.json")}}}};
}

struct RecordCase {
  std::string symbol;
  QuoteRecord expected;
};

TEST(QuoteRecordTest, RecordedRepliesGiveTheSevenFieldsUnchanged) {
  const std::vector<RecordCase> cases = {
      {"AAPL",
       {{"regularMarketPrice", 245.55},
        {"previousClose", 245.83},
        {"fiftyTwoWeekHigh", 260.1},
        {"fiftyTwoWeekLow", 164.08},
        {"dividendYield", 0.0041},
        {"quoteType", std::string("EQUITY")},
        {"sector", std::string("Technology")}}},
      // A fund: no sector, and its yield stands in for the dividend yield.
      {"QQQ",
       {{"regularMarketPrice", 526.12},
        {"previousClose", 537.23},
        {"fiftyTwoWeekHigh", 540.81},
        {"fiftyTwoWeekLow", 413.07},
        {"dividendYield", 0.0054},
        {"quoteType", std::string("ETF")}}},
      // A currency: neither sector nor dividend, and only three modules exist.
      {"EURUSD=X",
       {{"regularMarketPrice", 1.0477787},
        {"previousClose", 1.046244},
        {"fiftyTwoWeekHigh", 1.1212397},
        {"fiftyTwoWeekLow", 1.0183818},
        {"quoteType", std::string("CURRENCY")}}},
  };
  StandIn standin(recorded_symbols());
  RecordingClient rc(standin.base());
  for (const auto& c : cases) {
    EXPECT_EQ(rc.client.quote(c.symbol), c.expected) << c.symbol;
  }
}

TEST(SessionTest, OneCookieAndOneCrumbThenOneRequestPerRecordOnOneConnection) {
  StandIn standin(recorded_symbols());
  RecordingClient rc(standin.base());
  rc.client.quote("AAPL");
  rc.client.quote("QQQ");
  rc.client.daily_bars("AAPL", "7d", "1d");
  const std::string query =
      "?modules=price%2CsummaryDetail%2CsummaryProfile%2CquoteType"
      "&formatted=false&crumb=St4nd%2Fin%2BCr";
  EXPECT_THAT(standin.requests(), ElementsAre("GET /", "GET /v1/test/getcrumb",
                                              "GET /v10/finance/quoteSummary/AAPL" + query,
                                              "GET /v10/finance/quoteSummary/QQQ" + query,
                                              "GET /v8/finance/chart/AAPL?range=7d&interval=1d"));
  EXPECT_EQ(rc.client.connections_opened(), 1);
}

TEST(SessionTest, A401RenewsTheSessionOnceAndRepeatsTheRequest) {
  StandIn standin(recorded_symbols(), {"--fail", "quote=401*1"});
  RecordingClient rc(standin.base());
  EXPECT_EQ(std::get<double>(rc.client.quote("AAPL").at("regularMarketPrice")), 245.55);
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[3], "GET /");
  EXPECT_EQ(requests[4], "GET /v1/test/getcrumb");
  EXPECT_THAT(requests[5], HasSubstr("crumb=St4nd%2Fin%2BCr1"));  // the renewed crumb
}

// Renewed once; refused still, asked again after each of the pauses with the
// renewed crumb, never renewed again.
TEST(SessionTest, A401ThatPersistsFailsAfterOneRenewalAndThePauses) {
  StandIn standin(recorded_symbols(), {"--fail", "quote=401"});
  RecordingClient rc(standin.base());
  const std::string error = error_of([&] { rc.client.quote("AAPL"); });
  EXPECT_THAT(error, HasSubstr("「AAPL」の株価情報を取得できません"));
  EXPECT_THAT(error, HasSubstr("HTTP 401"));
  EXPECT_THAT(error, HasSubstr("Invalid Crumb"));
  const auto requests = standin.requests();
  EXPECT_EQ(requests.size(), 6u + 3u);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /"), 2);
  EXPECT_THAT(rc.waits, ElementsAre(500, 1000, 2000));
}

struct BlockedCookieHostCase {
  std::string name;
  std::string cookie_url;  // "" for the stand-in's
  std::string consent_url;
  std::vector<std::string> standin_args;
  bool quote_comes;
};

// A DNS filter that blocks the cookie host (ad-block lists carry it): the
// consent host's cookie serves the session; where it gives none, the user
// reads which host is blocked, the likely cause and what to do, and the run
// may be tried again later.
TEST(SessionTest, ACookieHostOutOfReachIsReplacedByTheConsentHostOrNamed) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  const std::vector<BlockedCookieHostCase> cases = {
      {"a name not found, the consent host sets the cookie",
       "http://cookie-host.invalid/",
       "{base}/consent",
       {},
       true},
      {"a connection refused, the consent host sets the cookie",
       closed + "/",
       "{base}/consent",
       {},
       true},
      {"the consent host sets none (it asks for consent)",
       "http://cookie-host.invalid/",
       "{base}/consent",
       {"--fail", "consent=404"},
       false},
      {"the consent host out of reach too",
       "http://cookie-host.invalid/",
       "http://consent-host.invalid/consent",
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn standin(recorded_symbols(), c.standin_args);
    std::string consent = c.consent_url;
    if (consent.starts_with("{base}")) consent.replace(0, 6, standin.base());
    ClientSettings settings;
    settings.sleep = [](std::chrono::milliseconds) {};
    ServiceClient client(Endpoints{c.cookie_url, standin.base(), consent}, settings);
    try {
      EXPECT_EQ(std::get<double>(client.quote("AAPL").at("regularMarketPrice")), 245.55);
      EXPECT_TRUE(c.quote_comes);
    } catch (const Error& e) {
      EXPECT_FALSE(c.quote_comes) << e.description();
      const std::string host = c.cookie_url.substr(7, c.cookie_url.size() - 8);
      EXPECT_THAT(e.description(),
                  AllOf(HasSubstr("「AAPL」の株価情報を取得できません"),
                        HasSubstr("認証用の cookie を取得できません: サーバー (" + host + ")"),
                        HasSubstr("DNS フィルターや広告ブロッカーが " + host + " を遮断している"),
                        HasSubstr(host + " を許可するか")));
      EXPECT_TRUE(e.may_pass());
    }
  }
}

TEST(SessionTest, AWarmUpSetsTheSessionUpOnceAheadOfTheFirstQuote) {
  StandIn standin(recorded_symbols());
  RecordingClient rc(standin.base());
  rc.client.warm_up();
  rc.client.quote("AAPL");  // takes the warm-up's session, however far it had come
  EXPECT_THAT(standin.requests(), ElementsAre("GET /", "GET /v1/test/getcrumb",
                                              HasSubstr("GET /v10/finance/quoteSummary/AAPL")));
}

TEST(SessionTest, AWarmUpThatFailsLeavesTheFailureToTheFirstQuote) {
  StandIn standin(recorded_symbols(), {"--fail", "crumb=500*1"});
  RecordingClient rc(standin.base());
  rc.client.warm_up();
  while (standin.requests().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The warm-up's crumb was refused; the quote sets the session up afresh.
  EXPECT_EQ(std::get<double>(rc.client.quote("AAPL").at("regularMarketPrice")), 245.55);
}

TEST(SessionTest, AClientDroppedDuringItsWarmUpDoesNotWaitForIt) {
  StandIn standin(recorded_symbols(), {"--fail", "cookie=hang"});
  // With an hour's limit, a destructor that waited for the hanging cookie
  // request would hold the test until ctest gives up on it.
  TransportLimits patient;
  patient.connect_timeout = std::chrono::hours(1);
  patient.total_timeout = std::chrono::hours(1);
  RecordingClient rc(standin.base(), patient);
  rc.client.warm_up();
  while (standin.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Tickers come from workbook cells: whatever they hold, they stay one path
// segment of the endpoint they were meant for.
TEST(SymbolEncodingTest, EveryTickerReachesItsOwnEndpointAsOneSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../x", "..%2Fx"},   {"A?B=C", "A%3FB%3DC"}, {"^N225", "%5EN225"},
      {"7203.T", "7203.T"}, {"BRK-B", "BRK-B"},     {"USDJPY=X", "USDJPY%3DX"},
      {"..", "%2E%2E"},     {"A B#1", "A%20B%231"}, {"日経", "%E6%97%A5%E7%B5%8C"},
  };
  json symbols = json::object();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    symbols[cases[i].first] = {{"modules", {{"price", {{"regularMarketPrice", i}}}}}};
  }
  StandIn standin(symbols);
  RecordingClient rc(standin.base());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [symbol, encoded] = cases[i];
    EXPECT_EQ(rc.client.quote(symbol).at("regularMarketPrice"), QuoteField(double(i))) << symbol;
    EXPECT_THAT(standin.requests().back(),
                HasSubstr("GET /v10/finance/quoteSummary/" + encoded + "?modules="))
        << symbol;
  }
}

TEST(SymbolEncodingTest, AnEmptyTickerFailsWithoutAsking) {
  StandIn standin(recorded_symbols());
  RecordingClient rc(standin.base());
  EXPECT_THAT(error_of([&] { rc.client.quote(""); }), HasSubstr("ティッカーが空です"));
  EXPECT_THAT(error_of([&] { rc.client.daily_bars("", "7d", "1d"); }),
              HasSubstr("ティッカーが空です"));
  EXPECT_TRUE(standin.requests().empty());
}

TEST(OpenMarketTest, TheVariableSendsEveryRequestToItsBase) {
  StandIn standin(recorded_symbols());
  set_variable("MARROWFEN_MARKET_URL", standin.base() + "/");
  const auto market = open_market();
  set_variable("MARROWFEN_MARKET_URL", "");
  EXPECT_EQ(market->quote("QQQ").at("quoteType"), QuoteField(std::string("ETF")));
  EXPECT_EQ(market->daily_bars("AAPL", "3mo", "1d").size(), 49u);
  EXPECT_EQ(standin.requests().size(), 4u);  // cookie, crumb, quote, chart
}

}  // namespace
}  // namespace marrowfen::market::testing
