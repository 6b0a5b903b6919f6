// Reading replies without the network: every recorded reply, and the shapes
// the service sends rarely (nulls, empty objects, {raw, fmt}, odd structures).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "client_helpers.h"
#include "market/chart.h"
#include "market/endpoints.h"
#include "market/quote_summary.h"
#include "market/reply.h"
#include "standin_process.h"

namespace marrowfen::market::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::SizeIs;

const Subject kQuote{"TEST", Fetching::kQuote};
const Subject kBars{"TEST", Fetching::kBars};

HttpResponse reply(int status, std::string body) {
  return HttpResponse{
      status, {{"content-type", "application/json;charset=utf-8"}}, std::move(body)};
}

QuoteRecord record_of(const json& result) {
  const json doc = {{"quoteSummary", {{"result", json::array({result})}, {"error", nullptr}}}};
  return quote_record_from(json_reply(reply(200, doc.dump()), "quoteSummary", kQuote), kQuote);
}

QuoteRecord recorded(const std::string& name) {
  return quote_record_from(json_reply(reply(200, read_fixture(name)), "quoteSummary", kQuote),
                           kQuote);
}

TEST(RecordedRepliesTest, EveryRecordedReplyReadsAsItShould) {
  // The values as the service gave them, in its units: the dividend yield a
  // fraction (0.0041 for 0.41 %), never the percentage of
  // fiveYearAvgDividendYield (0.6) nor trailingAnnualDividendYield
  // (0.00403) beside it; a fund's from its `yield`.
  const QuoteRecord aapl = recorded("quoteSummary-all-AAPL.body.json");
  EXPECT_THAT(aapl, SizeIs(7));
  EXPECT_EQ(aapl.at("dividendYield"), QuoteField(0.0041));
  EXPECT_EQ(aapl.at("previousClose"), QuoteField(245.83));
  EXPECT_EQ(aapl.at("regularMarketPrice"), QuoteField(245.55));
  const QuoteRecord qqq = recorded("quoteSummary-all-QQQ.body.json");
  EXPECT_EQ(qqq.at("dividendYield"), QuoteField(0.0054));
  EXPECT_EQ(qqq.at("previousClose"), QuoteField(537.23));
  EXPECT_EQ(qqq.at("quoteType"), QuoteField(std::string("ETF")));
  for (const char* name :
       {"quoteSummary-all-QQQ.body.json", "quoteSummary-all-EURUSD=X.body.json"}) {
    EXPECT_EQ(recorded(name).count("sector"), 0u) << name;
  }
  EXPECT_EQ(recorded("quoteSummary-all-EURUSD=X.body.json").count("dividendYield"), 0u);
  EXPECT_THAT(error_of([] {
                json_reply(reply(404, read_fixture("quoteSummary-assetProfile-EURUSD=X.body.json")),
                           "quoteSummary", kQuote);
              }),
              HasSubstr("Not Found: No fundamentals data found for any of the summaryTypes="
                        "assetProfile"));
  const std::vector<std::pair<std::string, std::size_t>> charts = {
      {"chart-EURUSD=X-2020-01-01-to-2020-01-03.body.json", 3},
      {"chart-AAPL-2020-08-31-to-2020-11-07.body.json", 49},
      {"chart-LUCYW-null-currency.body.json", 0}};
  for (const auto& [name, count] : charts) {
    EXPECT_THAT(bars_from(json_reply(reply(200, read_fixture(name)), "chart", kBars), kBars),
                SizeIs(count))
        << name;
  }
  EXPECT_EQ(read_fixture("getCrumb-getcrumb.body.txt"), "haT3oykhHqZ");
  EXPECT_EQ(percent_encode("haT3oykhHqZ"), "haT3oykhHqZ");
}

struct FieldCase {
  std::string name;
  json result;
  QuoteRecord expected;
};

TEST(QuoteFieldsTest, ValuesPassUnchangedAndNothingStandsForAMissingOne) {
  const std::vector<FieldCase> cases = {
      {"null, {} and other kinds are absent",
       {{"price", {{"regularMarketPrice", nullptr}, {"quoteType", json::object()}}},
        {"summaryDetail", {{"previousClose", true}, {"fiftyTwoWeekHigh", json::array({1})}}}},
       {}},
      {"integers become numbers, text stays text",
       {{"price", {{"regularMarketPrice", 100}}}, {"summaryDetail", {{"previousClose", "N/A"}}}},
       {{"regularMarketPrice", 100.0}, {"previousClose", std::string("N/A")}}},
      {"a {raw, fmt} pair stands for its raw value",
       {{"summaryDetail", {{"fiftyTwoWeekLow", {{"raw", 1.5}, {"fmt", "1.50"}}}}}},
       {{"fiftyTwoWeekLow", 1.5}}},
      {"a fund's yield when there is no dividend yield",
       {{"summaryDetail", {{"dividendYield", json::object()}, {"yield", 0.0054}}}},
       {{"dividendYield", 0.0054}}},
      {"a dividend yield of 0 is kept",
       {{"summaryDetail", {{"dividendYield", 0}, {"yield", 0.0054}}}},
       {{"dividendYield", 0.0}}},
      {"second homes of quoteType and sector",
       {{"price", {{"quoteType", "EQUITY"}}}, {"assetProfile", {{"sector", "Energy"}}}},
       {{"quoteType", std::string("EQUITY")}, {"sector", std::string("Energy")}}},
      {"a module that is not an object", {{"price", "oops"}, {"summaryDetail", nullptr}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(record_of(c.result), c.expected) << c.name;
}

struct ShapeCase {
  std::string name;
  int status;
  std::string body;
  std::string root;
  std::string expected;  // part of the description
};

// Nothing the service could send gets past as anything but an Error.
TEST(ReplyShapeTest, OddRepliesFailWithAReason) {
  const std::vector<ShapeCase> cases = {
      {"no result", 200, R"({"quoteSummary":{"result":null,"error":null}})", "quoteSummary",
       "形式が想定と違います"},
      {"empty result", 200, R"({"quoteSummary":{"result":[]}})", "quoteSummary",
       "形式が想定と違います"},
      {"not an object", 200, "[1,2]", "quoteSummary", "形式が想定と違います"},
      {"error object with 200", 200,
       R"({"quoteSummary":{"result":null,"error":{"code":"Bad","description":"oops"}}})",
       "quoteSummary", "HTTP 200、Bad: oops"},
      {"authorisation error shape", 401,
       R"({"finance":{"result":null,"error":{"code":"Unauthorized","description":"Invalid Cookie"}}})",
       "quoteSummary", "Invalid Cookie"},
      {"HTTP error without a body", 502, "", "chart", "HTTP 502"},
      {"truncated JSON", 200, R"({"chart":{"result":[{"meta":)", "chart", "JSON が壊れて"},
      {"timestamp not a list", 200, R"({"chart":{"result":[{"timestamp":5}]}})", "chart",
       "timestamp"},
      {"absurd timestamp", 200,
       R"({"chart":{"result":[{"meta":{"exchangeTimezoneName":"UTC"},"timestamp":[1e300]}]}})",
       "chart", "timestamp"},
      {"unknown zone", 200,
       R"({"chart":{"result":[{"meta":{"exchangeTimezoneName":"Mars/Olympus"},"timestamp":[0]}]}})",
       "chart", "タイムゾーン「Mars/Olympus」"},
      {"no chart key", 200, R"({"spark":{}})", "chart", "chart がありません"},
  };
  for (const auto& c : cases) {
    const Subject& subject = c.root == "chart" ? kBars : kQuote;
    const std::string error = error_of([&] {
      const json doc = json_reply(reply(c.status, c.body), c.root, subject);
      if (c.root == "chart") {
        bars_from(doc, subject);
      } else {
        quote_record_from(doc, subject);
      }
    });
    EXPECT_THAT(error, HasSubstr("「TEST」")) << c.name;
    EXPECT_THAT(error, HasSubstr(c.expected)) << c.name;
  }
}

// However long a text the service sends, the description quotes 100
// characters of it and stays short enough for a box.
TEST(ReplyShapeTest, QuotedTextOfTheServiceIsCutToAnExcerpt) {
  const std::string huge(100'000, 'x');
  const std::string cut = std::string(100, 'x') + "…";
  const json error = {{"result", nullptr}, {"error", {{"code", huge}, {"description", huge}}}};
  const std::vector<ShapeCase> cases = {
      {"a text page", 200, huge, "quoteSummary", cut},
      {"the service's error code and description", 500, json{{"quoteSummary", error}}.dump(),
       "quoteSummary", cut + ": " + cut},
      {"a zone name", 200,
       json{{"chart",
             {{"result", json::array({{{"meta", {{"exchangeTimezoneName", huge}}},
                                       {"timestamp", json::array({0})}}})}}}}
           .dump(),
       "chart", "「" + cut + "」"},
  };
  for (const auto& c : cases) {
    const Subject& subject = c.root == "chart" ? kBars : kQuote;
    const std::string error_text = error_of([&] {
      const json doc = json_reply(reply(c.status, c.body), c.root, subject);
      if (c.root == "chart") bars_from(doc, subject);
    });
    EXPECT_THAT(error_text, HasSubstr(c.expected)) << c.name;
    EXPECT_LT(error_text.size(), 500u) << c.name;
  }
}

TEST(ReplyShapeTest, ChartRowsThatAreIncompleteKeepWhatTheyHave) {
  const json doc = json::parse(R"({"chart":{"result":[{
      "meta":{"exchangeTimezoneName":"UTC"},
      "timestamp":[86400, null, 259200, 345600],
      "indicators":{"quote":[{"close":[1.5, 2.5, "x"]}]}}]}})");
  const auto bars = bars_from(doc, kBars);
  ASSERT_THAT(bars, SizeIs(3));  // the null stamp has no date and is left out
  EXPECT_EQ(bars[0].close, 1.5);
  EXPECT_EQ(bars[1].close, std::nullopt);  // "x" is no close
  EXPECT_EQ(bars[2].close, std::nullopt);  // beyond the closes
}

}  // namespace
}  // namespace marrowfen::market::testing
