// The client's standing with the service: its cookies and crumb, and the
// rules for asking again (429 with growing waits, 401 with a fresh session, a
// broken connection at once on a fresh one, a 5xx or a crumb still refused
// after a short pause). Used from several threads at once by the requests of
// a quote stream.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "market/cancel.h"
#include "market/endpoints.h"
#include "market/http_transport.h"
#include "market/messages.h"
#include "market/request_window.h"

namespace marrowfen::market {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

struct RetryPolicy {
  // 429: tries in all, the first one included; without Retry-After the first
  // wait, doubled before each later try but the last, and the wait before
  // the last (a limit that held a moment ago is likelier gone after it).
  int tries = 3;
  std::chrono::milliseconds first_wait{1000};
  std::chrono::milliseconds last_wait{5000};
  std::chrono::seconds longest_retry_after{10};  // a longer Retry-After is not waited out
  // A read that may well succeed a moment later (a 5xx of any request, a
  // quote still refused for its crumb after the crumb was renewed): asked
  // again after each of these pauses in turn, as long as the client's whole
  // allowance for such pauses lasts.
  std::vector<std::chrono::milliseconds> pauses{std::chrono::milliseconds{500},
                                                std::chrono::milliseconds{1000},
                                                std::chrono::milliseconds{2000}};
  std::chrono::milliseconds pause_allowance{15'000};
};

class Session {
 public:
  // `sleep` empty: really wait, and give up the wait when the turn is
  // cancelled. Every request goes out within `window`, which its replies
  // adapt.
  Session(HttpTransport& transport, Endpoints endpoints, RetryPolicy retry, Sleeper sleep,
          TransportLimits limits, RequestWindow& window);

  // A GET carrying the session's cookies. Waits and tries again on 429; asks
  // again at once, on a fresh connection, when the connection broke with the
  // request on it (at most kMostAskedAgain times in a row, all the tries
  // within the one time limit of the request; a connection refused or a
  // name not found counts as broken only on such a retry); asks again after
  // a pause on a 5xx (RetryPolicy::pauses). Throws when no reply arrives,
  // the service keeps refusing or a proxy asks for sign-in (Error; passing
  // where a later try may meet none of it), or when the turn is cancelled
  // (Abandoned). Any other status is the caller's to judge.
  HttpResponse get(const std::string& url, const Subject& subject, const Turn& turn);

  // A GET of a URL that needs the crumb: the session is set up on first use,
  // and renewed once (then the request repeated) when the service answers
  // 401. One renewal at a time: a request refused for a crumb that another
  // has renewed meanwhile is just repeated with the new one. Refused still
  // after the renewal (the service has refused right crumbs for a while), it
  // is asked again after the pauses, with the crumb of the moment.
  HttpResponse get_with_crumb(const std::function<std::string(std::string_view)>& url_for_crumb,
                              const Subject& subject, const Turn& turn);

  // Sets the session up unless it is; fails as get_with_crumb() would.
  void ready(const Subject& subject, const Turn& turn) { crumb(subject, turn); }

  const Endpoints& endpoints() const { return endpoints_; }

  // Tries sent again after their connection broke, so far.
  long asked_again() const { return asked_again_.load(std::memory_order_relaxed); }
  // Tries sent again after a pause (a 5xx, a crumb refused), so far.
  long asked_after_pause() const { return asked_after_pause_.load(std::memory_order_relaxed); }

  static constexpr int kMostAskedAgain = 2;

 private:
  using Clock = std::chrono::steady_clock;
  using Crumb = std::pair<std::string, unsigned>;  // the crumb and the renewal it came from

  HttpResult send(const std::string& url, const Cancel& cancel, const Attempt& attempt);
  // get() without its failure for a request that had no reply: the reply, or
  // what kept it from coming.
  HttpResult exchange(const std::string& url, const Subject& subject, const Turn& turn);
  // The pause before asking again after `pauses_done` of them, or none when
  // the request has had its pauses or the client its allowance.
  std::optional<std::chrono::milliseconds> next_pause(int pauses_done);
  // How the next try goes after the `breaks`-th broken one in a row, or
  // none when the failure is final.
  std::optional<Attempt> again_after_break(const HttpResult& result, int breaks,
                                           Clock::time_point first_try) const;
  void pause(std::chrono::milliseconds wait, const Turn& turn);
  std::chrono::milliseconds wait_before_retry(const HttpResponse& reply, int tries_done,
                                              const Subject& subject) const;
  Crumb crumb(const Subject& subject, const Turn& turn);
  Crumb renewed_since(unsigned renewal, const Subject& subject, const Turn& turn);
  std::optional<Crumb> current() const;
  void renew(const Subject& subject, const Turn& turn);
  void fetch_cookie(const Subject& subject, const Turn& turn);
  bool has_session_cookie() const;
  void keep_cookies(const HttpResponse& reply);
  std::string cookie_header() const;

  HttpTransport& transport_;
  Endpoints endpoints_;
  RetryPolicy retry_;
  Sleeper sleep_;
  TransportLimits limits_;
  RequestWindow& window_;

  std::mutex renewing_;       // held for a whole renewal
  mutable std::mutex state_;  // guards what follows, held only briefly
  std::map<std::string, std::string> cookies_;
  std::optional<std::string> crumb_;
  unsigned renewals_ = 0;
  std::atomic<long> asked_again_{0};
  std::atomic<long> asked_after_pause_{0};
  std::atomic<long> pause_left_ms_;  // of the allowance
};

}  // namespace marrowfen::market
