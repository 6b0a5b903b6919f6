#include "market/timeouts.h"

namespace marrowfen::market {

TransportFailure timeout_failure(const ExchangeProgress& progress) {
  // Once the request was on its way the connection was there (TCP and TLS),
  // however it came about; a TCP connect alone (a handshake that never ended)
  // is not yet a connection.
  const bool established = progress.pretransfer_us > 0 || progress.request_bytes > 0;
  return established ? TransportFailure::kTimeout : TransportFailure::kConnectTimeout;
}

}  // namespace marrowfen::market
