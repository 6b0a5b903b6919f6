#include "market/service_client.h"

#include <algorithm>

#include "market/chart.h"
#include "market/quote_summary.h"
#include "market/reply.h"

namespace marrowfen::market {
namespace {

// 0: the adaptive window; otherwise pinned.
int pinned(int in_flight) { return in_flight <= 0 ? 0 : std::min(in_flight, kMostInFlight); }

// Connections to one server: on HTTP/1.1 each request on its way needs one,
// and browsers keep to 6; a pinned window gets as many as it pins.
int connections(int in_flight) {
  return pinned(in_flight) > 0 ? pinned(in_flight) : RequestWindow::kMostOnHttp1;
}

void require_symbol(const Subject& subject) {
  if (subject.symbol.empty()) fail(subject, reason_empty_symbol());
}

// What `ask` gives; when the whole client was abandoned meanwhile, the
// Error that says so instead of the request's Abandoned.
template <typename Ask>
auto unless_abandoned(const Cancel& abandoned, const Subject& subject, Ask&& ask) {
  try {
    return ask();
  } catch (const Abandoned&) {
    if (abandoned.cancelled()) fail(subject, reason_abandoned());
    throw;
  }
}

}  // namespace

// `settings` is copied, not moved, into the other constructor: the
// transport's arguments read it, and nothing orders that before the move.
ServiceClient::ServiceClient(Endpoints endpoints, ClientSettings settings)
    : ServiceClient(make_http_transport(settings.limits, kUserAgent,
                                        connections(settings.in_flight), settings.ca_file),
                    std::move(endpoints), settings) {}

ServiceClient::ServiceClient(std::unique_ptr<HttpTransport> transport, Endpoints endpoints,
                             ClientSettings settings)
    : transport_(std::move(transport)),
      window_(pinned(settings.in_flight)),
      session_(*transport_, std::move(endpoints), settings.retry, std::move(settings.sleep),
               settings.limits, window_) {}

ServiceClient::~ServiceClient() {
  warming_cancel_.cancel();
  if (warming_.joinable()) warming_.join();
}

void ServiceClient::warm_up() {
  if (warming_.joinable()) return;
  warming_ = std::thread([this] {
    try {
      session_.ready(Subject{"", Fetching::kQuote}, Turn{0, warming_cancel_});
    } catch (...) {
      // Abandoned, or a failure that the first quote will meet and report.
    }
  });
}

void ServiceClient::abandon() { abandoned_.cancel(); }

QuoteRecord ServiceClient::quote(std::string_view symbol) {
  return fetch(symbol, Turn{0, abandoned_});
}

std::unique_ptr<QuoteStream> ServiceClient::quotes(std::vector<std::string> symbols) {
  return quotes_ahead(*this, std::move(symbols), window_, abandoned_);
}

void ServiceClient::prepare(std::string_view symbol, const Turn& turn) {
  const Subject subject{symbol, Fetching::kQuote};
  require_symbol(subject);
  unless_abandoned(abandoned_, subject, [&] { session_.ready(subject, turn); });
}

QuoteRecord ServiceClient::fetch(std::string_view symbol, const Turn& turn) {
  const Subject subject{symbol, Fetching::kQuote};
  require_symbol(subject);
  const HttpResponse reply = unless_abandoned(abandoned_, subject, [&] {
    return session_.get_with_crumb(
        [&](std::string_view crumb) { return session_.endpoints().quote_url(symbol, crumb); },
        subject, turn);
  });
  return quote_record_from(json_reply(reply, "quoteSummary", subject), subject);
}

std::vector<Bar> ServiceClient::daily_bars(std::string_view symbol, std::string_view period,
                                           std::string_view interval) {
  const Subject subject{symbol, Fetching::kBars};
  require_symbol(subject);
  const HttpResponse reply = unless_abandoned(abandoned_, subject, [&] {
    return session_.get(session_.endpoints().chart_url(symbol, period, interval), subject,
                        Turn{0, abandoned_});
  });
  return bars_from(json_reply(reply, "chart", subject), subject);
}

}  // namespace marrowfen::market
