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

class MarketData {
 public:
  virtual ~MarketData() = default;
  // Fails (Error naming the symbol) when the service cannot deliver a record.
  virtual QuoteRecord quote(std::string_view symbol) = 0;
  // period such as "7d", interval such as "1d". An empty list when the service
  // has no bars for the period.
  virtual std::vector<Bar> daily_bars(std::string_view symbol, std::string_view period,
                                      std::string_view interval) = 0;
};

// The quote service's client (MARROWFEN_MARKET_URL sends it to a stand-in
// instead). Defined by the quote client's library.
std::unique_ptr<MarketData> open_market();

}  // namespace marrowfen
