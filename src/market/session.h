// The client's standing with the service: its cookies and crumb, and the
// rules for asking again (429 with growing waits, 401 with a fresh session).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "market/endpoints.h"
#include "market/http_transport.h"
#include "market/messages.h"

namespace marrowfen::market {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

struct RetryPolicy {
  int tries = 3;                                 // in all, the first one included
  std::chrono::milliseconds first_wait{1000};    // doubled before each later try
  std::chrono::seconds longest_retry_after{10};  // a longer Retry-After is not waited out
};

class Session {
 public:
  Session(HttpTransport& transport, Endpoints endpoints, RetryPolicy retry, Sleeper sleep,
          TransportLimits limits);

  // A GET carrying the session's cookies. Waits and tries again on 429; throws
  // when no reply arrives or the service keeps refusing. Any other status is
  // the caller's to judge.
  HttpResponse get(const std::string& url, const Subject& subject);

  // A GET of a URL that needs the crumb: the session is set up on first use,
  // and renewed once (then the request repeated) when the service answers 401.
  HttpResponse get_with_crumb(const std::function<std::string(std::string_view)>& url_for_crumb,
                              const Subject& subject);

  const Endpoints& endpoints() const { return endpoints_; }

 private:
  HttpResult send(const std::string& url);
  std::chrono::milliseconds wait_before_retry(const HttpResponse& reply, int tries_done,
                                              const Subject& subject) const;
  void renew(const Subject& subject);
  void keep_cookies(const HttpResponse& reply);
  std::string cookie_header() const;

  HttpTransport& transport_;
  Endpoints endpoints_;
  RetryPolicy retry_;
  Sleeper sleep_;
  TransportLimits limits_;
  std::map<std::string, std::string> cookies_;
  std::optional<std::string> crumb_;
};

}  // namespace marrowfen::market
