// The program's quote client: the real service, or the base URL that
// MARROWFEN_MARKET_URL names (a local stand-in for tests and demos).
#include <cstdlib>

#include "market/market_data.h"
#include "market/service_client.h"

namespace marrowfen {

std::unique_ptr<MarketData> open_market() {
  const char* base = std::getenv("MARROWFEN_MARKET_URL");
  auto endpoints = (base != nullptr && *base != '\0') ? market::Endpoints::at(base)
                                                      : market::Endpoints::service();
  return std::make_unique<market::ServiceClient>(std::move(endpoints), market::ClientSettings{});
}

}  // namespace marrowfen
