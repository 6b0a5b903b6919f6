// The market-data client of the quote service over HTTP(S).
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "market/browser.h"
#include "market/endpoints.h"
#include "market/http_transport.h"
#include "market/market_data.h"
#include "market/quote_stream.h"
#include "market/request_window.h"
#include "market/session.h"

namespace marrowfen::market {

struct ClientSettings {
  TransportLimits limits;
  RetryPolicy retry;
  Sleeper sleep;  // how the client waits between tries; empty means really sleep
  // Requests on their way at once: 0 (or less) for the window that adapts
  // (see request_window.h); 1 to 32 pins it to that size, for comparisons,
  // until the service first answers 429, then one.
  int in_flight = 0;
  // Certificate authorities trusted instead of the system's (a PEM file; see
  // make_http_transport). Empty: the system's.
  std::string ca_file;
};

inline constexpr int kMostInFlight = RequestWindow::kMostOnHttp2;

// Safe to use from several threads at once; a stream uses it from its own.
class ServiceClient final : public MarketData, private QuoteSource {
 public:
  // On the platform's transport.
  ServiceClient(Endpoints endpoints, ClientSettings settings);
  ServiceClient(std::unique_ptr<HttpTransport> transport, Endpoints endpoints,
                ClientSettings settings);
  // Gives up a warm-up still under way and waits for its thread.
  ~ServiceClient() override;

  // Starts setting up the session (its cookie and crumb requests) on a thread
  // of its own, so that the first quote need not wait for those two round
  // trips: the program calls this at its start, while it attaches to the
  // workbook. What fails here is forgotten; the first request that needs the
  // session sets it up again and reports its own failure. Call it once.
  void warm_up();

  // One quoteSummary request (after the session's cookie and crumb requests
  // the first time).
  QuoteRecord quote(std::string_view symbol) override;
  // Every record asked for ahead, as many on their way at once as the
  // window allows; the session is set up before they overlap. The stream
  // must not outlive the client.
  std::unique_ptr<QuoteStream> quotes(std::vector<std::string> symbols) override;
  // One chart request; it needs no session.
  std::vector<Bar> daily_bars(std::string_view symbol, std::string_view period,
                              std::string_view interval) override;
  // Every request on its way ends at once, and every later one before it
  // goes out: the calls waiting for them (and a stream's next()) fail with
  // an Error. From any thread.
  void abandon() override;

  long connections_opened() const { return transport_->connections_opened(); }
  // How the window fared so far.
  RequestWindow::Figures window() const { return window_.figures(); }
  // Tries sent again after their connection broke, so far.
  long asked_again() const { return session_.asked_again(); }
  // Tries sent again after a pause (a 5xx, a crumb refused after renewal).
  long asked_after_pause() const { return session_.asked_after_pause(); }

 private:
  void prepare(std::string_view symbol, const Turn& turn) override;
  QuoteRecord fetch(std::string_view symbol, const Turn& turn) override;

  std::unique_ptr<HttpTransport> transport_;
  RequestWindow window_;
  Session session_;
  Cancel abandoned_;  // every request's turn is within it
  Cancel warming_cancel_{&abandoned_};
  std::thread warming_;
};

}  // namespace marrowfen::market
