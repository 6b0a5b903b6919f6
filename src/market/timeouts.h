// Which limit an exchange that ran out of time ran into. Only a connection
// that was never established within the connect limit is a connect timeout;
// a reply that stops coming is the reply timeout, whether it came on a fresh
// connection or on one kept from an earlier request (for which libcurl gives
// a connect time of 0, as if it had never connected).
#pragma once

#include "market/http_transport.h"

namespace marrowfen::market {

// How far an exchange got, in the figures libcurl keeps for a transfer.
struct ExchangeProgress {
  long long connect_us = 0;      // to the TCP connect: 0 when none, and on a kept connection
  long long pretransfer_us = 0;  // to the moment the request was about to go: 0 when not reached
  long long request_bytes = 0;   // of the request sent
};

// kConnectTimeout or kTimeout.
TransportFailure timeout_failure(const ExchangeProgress& progress);

}  // namespace marrowfen::market
