// The market-data client of the quote service over HTTP(S).
#pragma once

#include <memory>

#include "market/endpoints.h"
#include "market/http_transport.h"
#include "market/market_data.h"
#include "market/session.h"

namespace marrowfen::market {

struct ClientSettings {
  TransportLimits limits;
  RetryPolicy retry;
  Sleeper sleep;  // how the client waits between tries; empty means really sleep
};

// A current desktop browser's: the service answers unusual or stale agents
// with 429.
extern const char* const kUserAgent;

class ServiceClient final : public MarketData {
 public:
  // On the platform's transport.
  ServiceClient(Endpoints endpoints, ClientSettings settings);
  ServiceClient(std::unique_ptr<HttpTransport> transport, Endpoints endpoints,
                ClientSettings settings);

  // One quoteSummary request (after the session's cookie and crumb requests
  // the first time).
  QuoteRecord quote(std::string_view symbol) override;
  // One chart request; it needs no session.
  std::vector<Bar> daily_bars(std::string_view symbol, std::string_view period,
                              std::string_view interval) override;

  long connections_opened() const { return transport_->connections_opened(); }

 private:
  std::unique_ptr<HttpTransport> transport_;
  Session session_;
};

}  // namespace marrowfen::market
