// What the program needs of the market-data service: the quote record of a
// symbol and its daily bars. The real client speaks HTTPS; tests use a fake.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/dates.h"

namespace marrowfen {

// A field's value exactly as the service gave it: a number stays a number and
// text stays text.
using QuoteField = std::variant<double, std::string>;

// Field name to value. A field the service did not supply is absent.
using QuoteRecord = std::map<std::string, QuoteField, std::less<>>;

struct Bar {
  Date date;                    // the stamp's date in the zone the client delivers
  std::optional<double> close;  // missing when the service gave none
};

// The records of several symbols, asked for ahead and handed out in the
// order given. Destroying it drops whatever was not taken: replies still on
// their way are thrown away unread.
class QuoteStream {
 public:
  virtual ~QuoteStream() = default;
  // The next symbol's record, waiting for it when it has not arrived yet.
  // Fails as quote() would for that symbol; nothing is handed out after a
  // failure.
  virtual QuoteRecord next() = 0;
  // Whether next() would answer at once: the next record, or its failure, is
  // here. A walk writes the rows it holds before it waits.
  virtual bool ready() { return false; }
};

class MarketData {
 public:
  virtual ~MarketData() = default;
  // Fails (Error naming the symbol) when the service cannot deliver a record.
  virtual QuoteRecord quote(std::string_view symbol) = 0;
  // One record per symbol, in order, each symbol asked for once per time it
  // is listed. An implementation may have several requests on their way at
  // once; the default asks quote() for each symbol only when it is taken.
  virtual std::unique_ptr<QuoteStream> quotes(std::vector<std::string> symbols);
  // period such as "7d", interval such as "1d". An empty list when the service
  // has no bars for the period.
  virtual std::vector<Bar> daily_bars(std::string_view symbol, std::string_view period,
                                      std::string_view interval) = 0;
  // Gives up every request on its way and every one asked for later, from
  // any thread: the calls waiting for them fail at once (Error). For a run
  // that ends before it needs their answers.
  virtual void abandon() {}
};

// The default QuoteStream: one quote() per next(), nothing asked ahead.
class QuotesOneByOne final : public QuoteStream {
 public:
  QuotesOneByOne(MarketData& market, std::vector<std::string> symbols)
      : market_(market), symbols_(std::move(symbols)) {}
  QuoteRecord next() override { return market_.quote(symbols_.at(next_++)); }

 private:
  MarketData& market_;
  std::vector<std::string> symbols_;
  std::size_t next_ = 0;
};

inline std::unique_ptr<QuoteStream> MarketData::quotes(std::vector<std::string> symbols) {
  return std::make_unique<QuotesOneByOne>(*this, std::move(symbols));
}

// The quote service's client (MARROWFEN_MARKET_URL sends it to a stand-in
// instead). Defined by the quote client's library.
std::unique_ptr<MarketData> open_market();

}  // namespace marrowfen
