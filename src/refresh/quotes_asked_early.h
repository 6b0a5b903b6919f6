// A quote client that lets a run ask for a list's records before its walk
// does: the requests are on their way while the office runs the sheet's
// opening macro and the list is read again. The walk takes the stream only
// when it asks for the very same symbols in the same order; otherwise (a
// macro changed the list) the early stream is dropped, its replies unread,
// and the walk's own is asked for. The workbook sees nothing of it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "market/market_data.h"

namespace marrowfen {

class QuotesAskedEarly final : public MarketData {
 public:
  explicit QuotesAskedEarly(MarketData& market) : market_(market) {}

  // Starts asking for these symbols' records now (none for an empty list).
  void ask(std::vector<std::string> symbols);

  QuoteRecord quote(std::string_view symbol) override { return market_.quote(symbol); }
  std::unique_ptr<QuoteStream> quotes(std::vector<std::string> symbols) override;
  std::vector<Bar> daily_bars(std::string_view symbol, std::string_view period,
                              std::string_view interval) override {
    return market_.daily_bars(symbol, period, interval);
  }
  void abandon() override { market_.abandon(); }

 private:
  MarketData& market_;
  std::vector<std::string> symbols_;
  std::unique_ptr<QuoteStream> stream_;
};

}  // namespace marrowfen
