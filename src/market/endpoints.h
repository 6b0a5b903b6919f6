// Where each request of the client goes: the service's own hosts, or one base
// URL (a local stand-in) that takes all of them.
#pragma once

#include <string>
#include <string_view>

namespace marrowfen::market {

// RFC 3986 percent-encoding of everything but the unreserved characters, for
// one path segment or one query value. A segment of only dots is encoded too,
// so that a ticker such as ".." can never climb out of its endpoint.
std::string percent_encode(std::string_view text);

struct Endpoints {
  std::string cookie_url;  // answered with a cookie (its status does not matter)
  std::string api_base;    // scheme://host[:port], no trailing slash
  // The second way to the session's cookie, for when the cookie host cannot
  // be reached (a DNS filter blocking it): a page of another host of the
  // service that sets the same cookie. Empty: none.
  std::string consent_url;

  static Endpoints service();
  // Every request to `base` (such as "http://127.0.0.1:8123"); a trailing
  // slash is ignored. One host has no second way to a cookie.
  static Endpoints at(std::string_view base);

  std::string crumb_url() const;
  std::string quote_url(std::string_view symbol, std::string_view crumb) const;
  std::string chart_url(std::string_view symbol, std::string_view period,
                        std::string_view interval) const;
};

}  // namespace marrowfen::market
