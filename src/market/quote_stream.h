// Quote records asked for ahead: several requests on their way at once, the
// records handed out strictly in the order asked.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "market/cancel.h"
#include "market/market_data.h"

namespace marrowfen::market {

// What a stream asks of its client, from the stream's own threads.
class QuoteSource {
 public:
  virtual ~QuoteSource() = default;
  // Sets up what must exist before requests overlap (the session); fails
  // as fetch() would for `symbol`.
  virtual void prepare(std::string_view symbol, const Turn& turn) = 0;
  // The record, as quote() gives it; throws Abandoned once the turn is
  // cancelled.
  virtual QuoteRecord fetch(std::string_view symbol, const Turn& turn) = 0;
};

// At most `in_flight` fetches at once, on threads of the stream's own. A
// failure stops the asking after that symbol, since nothing after it will be
// handed out. Destroying the stream abandons every fetch still under way and
// returns without waiting for replies. `source` must outlive the stream.
std::unique_ptr<QuoteStream> quotes_ahead(QuoteSource& source, std::vector<std::string> symbols,
                                          int in_flight);

}  // namespace marrowfen::market
