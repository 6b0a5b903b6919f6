// The program's quote client: the real service, or the base URL that
// MARROWFEN_MARKET_URL names (a local stand-in for tests and demos).
// MARROWFEN_QUOTES_IN_FLIGHT (1 to 8) changes how many quote requests may be
// on their way at once; the benchmarks use it to compare with one at a time.
#include <cstdlib>

#include "market/market_data.h"
#include "market/service_client.h"

namespace marrowfen {

std::unique_ptr<MarketData> open_market() {
  const char* base = std::getenv("MARROWFEN_MARKET_URL");
  auto endpoints = (base != nullptr && *base != '\0') ? market::Endpoints::at(base)
                                                      : market::Endpoints::service();
  market::ClientSettings settings;
  if (const char* in_flight = std::getenv("MARROWFEN_QUOTES_IN_FLIGHT")) {
    const int wanted = std::atoi(in_flight);
    if (wanted >= 1 && wanted <= 8) settings.in_flight = wanted;
  }
  auto client = std::make_unique<market::ServiceClient>(std::move(endpoints), std::move(settings));
  // The cookie and crumb requests need nothing from the workbook: under way
  // while the rate is looked up and the workbook attached, they cost the run
  // no time of its own.
  client->warm_up();
  return client;
}

}  // namespace marrowfen
