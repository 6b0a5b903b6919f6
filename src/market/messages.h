// Every description the quote client gives the user, in one place. Each names
// the ticker and what was being fetched, then says what happened. Whatever
// they quote (a ticker, a body, the service's own words, a host) is cut with
// excerpt(), so that no reply can make a description too long to show.
#pragma once

#include <string>
#include <string_view>

#include "market/http_transport.h"

namespace marrowfen::market {

enum class Fetching { kQuote, kBars };

// What a request was for: it heads every description.
struct Subject {
  std::string_view symbol;
  Fetching what;
};

// Throws marrowfen::Error: "「AAPL」の株価情報を取得できません: <reason>".
[[noreturn]] void fail(const Subject& subject, std::string_view reason);
// The same as a failure that a later try of the whole run may not meet
// (Error::passing): the service or the way there away for a while.
[[noreturn]] void fail_passing(const Subject& subject, std::string_view reason);

// Whether a request that got no reply this way may get one later: the
// service out of reach (a name not found, a connection refused, no route, a
// connection that broke) or out of time, or a proxy in the way. Not a
// certificate refused, a reply too large or anything unknown.
bool may_pass(TransportFailure failure);
// Whether a reply of this status may be answered otherwise later: the
// service failing (5xx), refusing for now (429) or refusing the session
// (401, after its renewal).
bool may_pass(int status);

// Reasons.
std::string reason_transport(TransportFailure failure, std::string_view detail,
                             std::string_view host, const TransportLimits& limits);
std::string reason_proxy_sign_in(std::string_view host);
std::string reason_rate_limited(int tries);
std::string reason_retry_after_too_long(long seconds);
std::string reason_http_status(int status);
std::string reason_html_page(int status);
std::string reason_text_page(int status, std::string_view body);
std::string reason_empty_reply(int status);
std::string reason_broken_json();
std::string reason_unexpected_shape(std::string_view what);
std::string reason_not_found(std::string_view code, std::string_view description);
std::string reason_unauthorized(std::string_view code, std::string_view description);
std::string reason_service_error(int status, std::string_view code, std::string_view description);
std::string reason_no_crumb(std::string_view why);
std::string reason_no_cookie(std::string_view why);
std::string reason_cookie_host_blocked(std::string_view reason, std::string_view host);
std::string reason_bad_crumb();
std::string reason_crumb_page(int status);
std::string reason_empty_symbol();
std::string reason_unknown_zone(std::string_view zone);
std::string reason_abandoned();

}  // namespace marrowfen::market
