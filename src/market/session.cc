#include "market/session.h"

#include <algorithm>
#include <charconv>

namespace marrowfen::market {
namespace {

constexpr int kTooManyRequests = 429;
constexpr int kUnauthorized = 401;

std::string_view host_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) url.remove_prefix(scheme_end + 3);
  return url.substr(0, url.find_first_of("/?#"));
}

// Retry-After in its delta-seconds form; the HTTP-date form has never been
// seen from this service and is treated as absent.
std::optional<long> retry_after_seconds(const HttpResponse& reply) {
  const auto value = reply.header("retry-after");
  if (!value || value->empty()) return std::nullopt;
  long seconds = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), seconds);
  if (ec != std::errc() || end != value->data() + value->size() || seconds < 0) {
    return std::nullopt;
  }
  return seconds;
}

// The body without the line break a proxy or another server may add.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return text;
}

// A crumb is a short token of visible ASCII; anything else (a page, a JSON
// error) means there is no crumb to be had.
bool looks_like_crumb(std::string_view text) {
  if (text.empty() || text.size() > 128 || text.front() == '<' || text.front() == '{') {
    return false;
  }
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

// Why a crumb reply is no crumb, in the words the other failures use.
std::string crumb_refusal(const HttpResponse& reply) {
  if (std::string_view(reply.body).find('<') != std::string_view::npos) {
    return reason_crumb_page(reply.status);
  }
  if (reply.status != 200) return reason_http_status(reply.status);
  return reason_bad_crumb();
}

}  // namespace

Session::Session(HttpTransport& transport, Endpoints endpoints, RetryPolicy retry, Sleeper sleep,
                 TransportLimits limits)
    : transport_(transport),
      endpoints_(std::move(endpoints)),
      retry_(retry),
      sleep_(std::move(sleep)),
      limits_(limits) {}

HttpResult Session::send(const std::string& url) {
  Headers headers{{"Accept", "application/json,text/plain,*/*"}};
  if (!cookies_.empty()) headers.emplace_back("Cookie", cookie_header());
  return transport_.get(url, headers);
}

HttpResponse Session::get(const std::string& url, const Subject& subject) {
  for (int tries = 1;; ++tries) {
    HttpResult result = send(url);
    if (result.failure != TransportFailure::kNone) {
      fail(subject, reason_transport(result.failure, result.detail, host_of(url), limits_));
    }
    keep_cookies(result.response);
    if (result.response.status != kTooManyRequests) return std::move(result.response);
    if (tries >= retry_.tries) fail(subject, reason_rate_limited(tries));
    sleep_(wait_before_retry(result.response, tries, subject));
  }
}

std::chrono::milliseconds Session::wait_before_retry(const HttpResponse& reply, int tries_done,
                                                     const Subject& subject) const {
  if (const auto seconds = retry_after_seconds(reply)) {
    if (*seconds > retry_.longest_retry_after.count()) {
      fail(subject, reason_retry_after_too_long(*seconds));
    }
    return std::chrono::seconds{*seconds};
  }
  return retry_.first_wait * (1 << (tries_done - 1));
}

HttpResponse Session::get_with_crumb(
    const std::function<std::string(std::string_view)>& url_for_crumb, const Subject& subject) {
  if (!crumb_) renew(subject);
  HttpResponse reply = get(url_for_crumb(*crumb_), subject);
  if (reply.status != kUnauthorized) return reply;
  renew(subject);
  return get(url_for_crumb(*crumb_), subject);
}

void Session::renew(const Subject& subject) {
  crumb_.reset();
  cookies_.clear();
  get(endpoints_.cookie_url, subject);  // answers 404 (or anything) but sets the cookie
  const HttpResponse reply = get(endpoints_.crumb_url(), subject);
  const std::string_view crumb = trimmed(reply.body);
  if (reply.status != 200 || !looks_like_crumb(crumb)) {
    fail(subject, reason_no_crumb(crumb_refusal(reply)));
  }
  crumb_ = std::string(crumb);
}

void Session::keep_cookies(const HttpResponse& reply) {
  for (const std::string& line : reply.headers_named("set-cookie")) {
    const std::string_view pair = std::string_view(line).substr(0, line.find(';'));
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    cookies_[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
  }
}

std::string Session::cookie_header() const {
  std::string header;
  for (const auto& [name, value] : cookies_) {
    if (!header.empty()) header += "; ";
    header += name + "=" + value;
  }
  return header;
}

}  // namespace marrowfen::market
