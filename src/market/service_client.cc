#include "market/service_client.h"

#include <thread>

#include "market/chart.h"
#include "market/quote_summary.h"
#include "market/reply.h"

namespace marrowfen::market {
namespace {

Sleeper or_real_sleep(Sleeper sleep) {
  if (sleep) return sleep;
  return [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
}

void require_symbol(const Subject& subject) {
  if (subject.symbol.empty()) fail(subject, reason_empty_symbol());
}

}  // namespace

const char* const kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

ServiceClient::ServiceClient(Endpoints endpoints, ClientSettings settings)
    : ServiceClient(make_http_transport(settings.limits, kUserAgent), std::move(endpoints),
                    std::move(settings)) {}

ServiceClient::ServiceClient(std::unique_ptr<HttpTransport> transport, Endpoints endpoints,
                             ClientSettings settings)
    : transport_(std::move(transport)),
      session_(*transport_, std::move(endpoints), settings.retry,
               or_real_sleep(std::move(settings.sleep)), settings.limits) {}

QuoteRecord ServiceClient::quote(std::string_view symbol) {
  const Subject subject{symbol, Fetching::kQuote};
  require_symbol(subject);
  const HttpResponse reply = session_.get_with_crumb(
      [&](std::string_view crumb) { return session_.endpoints().quote_url(symbol, crumb); },
      subject);
  return quote_record_from(json_reply(reply, "quoteSummary", subject), subject);
}

std::vector<Bar> ServiceClient::daily_bars(std::string_view symbol, std::string_view period,
                                           std::string_view interval) {
  const Subject subject{symbol, Fetching::kBars};
  require_symbol(subject);
  const HttpResponse reply =
      session_.get(session_.endpoints().chart_url(symbol, period, interval), subject);
  return bars_from(json_reply(reply, "chart", subject), subject);
}

}  // namespace marrowfen::market
