// The records asked for before a walk are what the walk gets only when it
// lists the same symbols in the same order; otherwise the walk's own list is
// asked for and the early one is dropped unread.
#include "refresh/quotes_asked_early.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fakes.h"

namespace marrowfen::testing {
namespace {

using ::testing::ElementsAreArray;

TEST(QuotesAskedEarly, TheWalkGetsItsOwnListsRecords) {
  const struct {
    const char* what;
    std::vector<std::string> early;
    std::vector<std::vector<std::string>> walks;
    std::vector<std::string> streams;  // as the market was asked for them
  } cases[] = {
      {"the same list", {"AAPL", "MSFT"}, {{"AAPL", "MSFT"}}, {"AAPL MSFT"}},
      {"a macro reordered it", {"AAPL", "MSFT"}, {{"MSFT", "AAPL"}}, {"AAPL MSFT", "MSFT AAPL"}},
      {"a macro shortened it", {"AAPL", "MSFT"}, {{"AAPL"}}, {"AAPL MSFT", "AAPL"}},
      {"nothing listed early", {}, {{"AAPL"}}, {"AAPL"}},
      {"a second walk asks afresh", {"AAPL"}, {{"AAPL"}, {"AAPL"}}, {"AAPL", "AAPL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMarket market;
    market.records["AAPL"] = {{"regularMarketPrice", 190.5}};
    market.records["MSFT"] = {{"regularMarketPrice", 410.0}};
    QuotesAskedEarly early(market);
    early.ask(c.early);
    std::vector<std::string> fetched;
    for (const auto& walk : c.walks) {
      auto stream = early.quotes(walk);
      for (const std::string& symbol : walk) {
        EXPECT_EQ(stream->next(), market.records[symbol]);
        fetched.push_back("quote " + symbol);
      }
    }
    EXPECT_THAT(market.streams, ElementsAreArray(c.streams));
    // A dropped stream's records are never taken.
    EXPECT_THAT(market.requests, ElementsAreArray(fetched));
  }
}

}  // namespace
}  // namespace marrowfen::testing
