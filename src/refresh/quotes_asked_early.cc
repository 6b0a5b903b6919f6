#include "refresh/quotes_asked_early.h"

namespace marrowfen {

void QuotesAskedEarly::ask(std::vector<std::string> symbols) {
  stream_.reset();
  symbols_ = std::move(symbols);
  if (!symbols_.empty()) stream_ = market_.quotes(symbols_);
}

std::unique_ptr<QuoteStream> QuotesAskedEarly::quotes(std::vector<std::string> symbols) {
  // Taken once: a second walk over the same list asks afresh.
  std::unique_ptr<QuoteStream> early = std::move(stream_);
  const bool same = symbols == symbols_;
  symbols_.clear();
  if (early && same) return early;
  early.reset();
  return market_.quotes(std::move(symbols));
}

}  // namespace marrowfen
