#include "market/session.h"

#include <algorithm>
#include <charconv>

namespace marrowfen::market {
namespace {

constexpr int kTooManyRequests = 429;
constexpr int kUnauthorized = 401;
constexpr int kProxyAuthenticationRequired = 407;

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
                 TransportLimits limits, RequestWindow& window)
    : transport_(transport),
      endpoints_(std::move(endpoints)),
      retry_(retry),
      sleep_(std::move(sleep)),
      limits_(limits),
      window_(window),
      pause_left_ms_(retry_.pause_allowance.count()) {}

HttpResult Session::send(const std::string& url, const Cancel& cancel, const Attempt& attempt) {
  // The transport puts the browser's own headers before it (see browser.h).
  Headers headers;
  if (std::string cookie = cookie_header(); !cookie.empty()) {
    headers.emplace_back("Cookie", std::move(cookie));
  }
  return transport_.get(url, headers, cancel, attempt);
}

void Session::pause(std::chrono::milliseconds wait, const Turn& turn) {
  if (sleep_) {
    sleep_(wait);
  } else if (!turn.cancel.sleep_for(wait)) {
    throw Abandoned{};
  }
}

std::optional<Attempt> Session::again_after_break(const HttpResult& result, int breaks,
                                                  Clock::time_point first_try) const {
  if (breaks > kMostAskedAgain) return std::nullopt;
  // A connection refused or a name not found is the service out of reach
  // on a first try, but on a retry the network that broke a moment ago.
  const bool broke =
      result.connection_broke || (breaks > 1 && (result.failure == TransportFailure::kConnect ||
                                                 result.failure == TransportFailure::kResolve));
  if (!broke) return std::nullopt;
  // The tries share the request's time limit, so that a request keeps to it
  // however often its connection breaks.
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first_try);
  const auto left = limits_.total_timeout - spent;
  if (left <= std::chrono::milliseconds{0}) return std::nullopt;
  return Attempt{true, left};
}

HttpResult Session::exchange(const std::string& url, const Subject& subject, const Turn& turn) {
  // Only the API host's connection carries the quotes: what its replies say
  // of it sets the window's ceiling.
  const bool api = url.starts_with(endpoints_.api_base + "/");
  std::chrono::milliseconds wait{0};  // before the next try
  bool wait_seated = false;           // a pinned window's 429 waits in its seat
  int refusals = 0;                   // 429s
  int breaks = 0;                     // tries in a row whose connection broke
  int pauses = 0;                     // after a 5xx
  Clock::time_point first_try{};
  Attempt attempt;
  for (;;) {
    HttpResult result;
    // A request that waits (out a 429, or a pause after a 5xx) does so
    // without a seat, so that the window counts only requests on their way
    // (the level of a later refusal means what it says), and then goes
    // first. A pinned window keeps the old rule for a 429: nothing else goes
    // out while it waits. A request whose connection broke goes again at
    // once, also taking its seat anew, before any later request.
    if (wait.count() > 0 && !wait_seated) pause(wait, turn);
    {
      Seat seat(window_, turn);
      if (wait.count() > 0 && wait_seated) pause(wait, turn);
      wait = std::chrono::milliseconds{0};
      if (breaks == 0) first_try = Clock::now();
      result = send(url, turn.cancel, attempt);
      if (result.failure == TransportFailure::kNone) {
        if (api) window_.learned(result.protocol, result.stream_limit);
        // A 5xx says nothing of how many at once the service takes: it
        // neither grows the window nor cuts it (a service that is over its
        // load says 429).
        if (result.response.status == kTooManyRequests) {
          seat.refused();
        } else if (result.response.status < 500) {
          seat.clean();
        }
      }
    }
    if (result.failure == TransportFailure::kCancelled) throw Abandoned{};
    if (result.failure != TransportFailure::kNone) {
      if (const auto again = again_after_break(result, ++breaks, first_try)) {
        attempt = *again;
        asked_again_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      return result;
    }
    breaks = 0;
    attempt = Attempt{};
    // A proxy between the program and the service wants a sign-in that the
    // program cannot give: no reply of the service will come through it.
    if (result.response.status == kProxyAuthenticationRequired) {
      fail_passing(subject, reason_proxy_sign_in(host_of(url)));
    }
    keep_cookies(result.response);
    if (result.response.status >= 500) {
      const auto next = next_pause(pauses);
      if (!next) return result;
      ++pauses;
      wait = *next;
      wait_seated = false;
      asked_after_pause_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (result.response.status != kTooManyRequests) return result;
    if (++refusals >= retry_.tries) fail_passing(subject, reason_rate_limited(refusals));
    wait = wait_before_retry(result.response, refusals, subject);
    wait_seated = window_.pinned();
  }
}

HttpResponse Session::get(const std::string& url, const Subject& subject, const Turn& turn) {
  HttpResult result = exchange(url, subject, turn);
  if (result.failure != TransportFailure::kNone) {
    const std::string reason =
        reason_transport(result.failure, result.detail, host_of(url), limits_);
    if (may_pass(result.failure)) fail_passing(subject, reason);
    fail(subject, reason);
  }
  return std::move(result.response);
}

std::optional<std::chrono::milliseconds> Session::next_pause(int pauses_done) {
  if (pauses_done >= static_cast<int>(retry_.pauses.size())) return std::nullopt;
  const auto pause = retry_.pauses[static_cast<std::size_t>(pauses_done)];
  long left = pause_left_ms_.load();
  do {
    if (left < pause.count()) return std::nullopt;
  } while (!pause_left_ms_.compare_exchange_weak(left, left - pause.count()));
  return pause;
}

std::chrono::milliseconds Session::wait_before_retry(const HttpResponse& reply, int tries_done,
                                                     const Subject& subject) const {
  if (const auto seconds = retry_after_seconds(reply)) {
    if (*seconds > retry_.longest_retry_after.count()) {
      fail_passing(subject, reason_retry_after_too_long(*seconds));
    }
    return std::chrono::seconds{*seconds};
  }
  if (tries_done + 1 >= retry_.tries) return retry_.last_wait;
  return retry_.first_wait * (1 << (tries_done - 1));
}

HttpResponse Session::get_with_crumb(
    const std::function<std::string(std::string_view)>& url_for_crumb, const Subject& subject,
    const Turn& turn) {
  const auto [crumb_sent, renewal] = crumb(subject, turn);
  HttpResponse reply = get(url_for_crumb(crumb_sent), subject, turn);
  if (reply.status != kUnauthorized) return reply;
  reply = get(url_for_crumb(renewed_since(renewal, subject, turn).first), subject, turn);
  // Refused with a crumb just renewed: the service refuses right crumbs now
  // and then, for a part of the requests. Asked again after a pause, with
  // whatever crumb is current then, but never renewed again: a renewal per
  // refusal would be a storm of session requests.
  for (int pauses = 0; reply.status == kUnauthorized; ++pauses) {
    const auto next = next_pause(pauses);
    if (!next) break;
    pause(*next, turn);
    asked_after_pause_.fetch_add(1, std::memory_order_relaxed);
    reply = get(url_for_crumb(crumb(subject, turn).first), subject, turn);
  }
  return reply;
}

std::optional<Session::Crumb> Session::current() const {
  std::lock_guard lock(state_);
  if (!crumb_) return std::nullopt;
  return Crumb{*crumb_, renewals_};
}

Session::Crumb Session::crumb(const Subject& subject, const Turn& turn) {
  if (auto now = current()) return *now;
  std::lock_guard renewing(renewing_);
  if (auto now = current()) return *now;  // set up while this one waited
  renew(subject, turn);
  return *current();
}

Session::Crumb Session::renewed_since(unsigned renewal, const Subject& subject, const Turn& turn) {
  std::lock_guard renewing(renewing_);
  if (auto now = current(); now && now->second != renewal) return *now;
  renew(subject, turn);
  return *current();
}

void Session::renew(const Subject& subject, const Turn& turn) {
  {
    std::lock_guard lock(state_);
    crumb_.reset();
    cookies_.clear();
  }
  fetch_cookie(subject, turn);
  const HttpResponse reply = get(endpoints_.crumb_url(), subject, turn);
  const std::string_view crumb = trimmed(reply.body);
  if (reply.status != 200 || !looks_like_crumb(crumb)) {
    // Refused (a 5xx, a 429, a 404 or 401 as in the spells when the crumb
    // endpoint refused everyone for hours): a later try may have it. A 200
    // that is no crumb is a reply of the wrong shape.
    if (reply.status != 200) fail_passing(subject, reason_no_crumb(crumb_refusal(reply)));
    fail(subject, reason_no_crumb(crumb_refusal(reply)));
  }
  std::lock_guard lock(state_);
  crumb_ = std::string(crumb);
  ++renewals_;
}

// The cookie host answers 404 (or anything but a 5xx) and sets the cookie.
// Out of reach (DNS filters and ad blockers list it as a tracker, and answer
// for it with no address, a null one or a page of their own), the consent
// host of the service sets the same cookie on its redirect; where that does
// not either (in the EU it asks for consent first, which the program does not
// give on the user's behalf), the user reads which host is blocked and why.
void Session::fetch_cookie(const Subject& subject, const Turn& turn) {
  const std::string_view host = host_of(endpoints_.cookie_url);
  const HttpResult result = exchange(endpoints_.cookie_url, subject, turn);
  if (result.failure == TransportFailure::kNone) {
    if (result.response.status >= 500) {
      fail_passing(subject, reason_no_cookie(reason_http_status(result.response.status)));
    }
    return;
  }
  const std::string reason = reason_transport(result.failure, result.detail, host, limits_);
  const bool blocked = result.failure == TransportFailure::kResolve ||
                       result.failure == TransportFailure::kConnect ||
                       result.failure == TransportFailure::kConnectTimeout ||
                       result.failure == TransportFailure::kTls;
  if (!blocked || endpoints_.consent_url.empty()) {
    if (may_pass(result.failure)) fail_passing(subject, reason);
    fail(subject, reason);
  }
  const HttpResult second = exchange(endpoints_.consent_url, subject, turn);
  if (second.failure == TransportFailure::kNone && has_session_cookie()) return;
  fail_passing(subject, reason_cookie_host_blocked(reason, host));
}

bool Session::has_session_cookie() const {
  std::lock_guard lock(state_);
  return cookies_.count("A3") > 0 || cookies_.count("A1") > 0;
}

void Session::keep_cookies(const HttpResponse& reply) {
  std::lock_guard lock(state_);
  for (const std::string& line : reply.headers_named("set-cookie")) {
    const std::string_view pair = std::string_view(line).substr(0, line.find(';'));
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    cookies_[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
  }
}

std::string Session::cookie_header() const {
  std::lock_guard lock(state_);
  std::string header;
  for (const auto& [name, value] : cookies_) {
    if (!header.empty()) header += "; ";
    header += name + "=" + value;
  }
  return header;
}

}  // namespace marrowfen::market
