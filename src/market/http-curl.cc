// The transport on libcurl's multi interface. One thread of the transport's
// own makes every libcurl call: it adds the requests that callers hand it,
// drives them all at once, and hands each reply back to the thread waiting
// for it. The multi handle keeps the connections: to a server that speaks
// HTTP/2 (over TLS) every request is a stream on one connection; to an
// HTTP/1.1 server there is a small pool of kept-alive connections, at most
// the bound.
//
// How many streams the server allows one connection (its
// SETTINGS_MAX_CONCURRENT_STREAMS) libcurl does not report, but it says so
// in its informational text when a request finds the connection full, and
// holds that request back until a stream is free. The transport reads that
// line and passes the number on with each reply, so that the client's window
// stays within it; should a later libcurl word it otherwise, the number is
// simply not known, and libcurl still holds back what does not fit.
//
// A request asked again after its connection broke goes out, on HTTP/1.1,
// on a connection of its own that is closed after it (FRESH_CONNECT,
// FORBID_REUSE): one kept from before the break may be as dead and not yet
// know it. On HTTP/2 the host has a single connection, and a new one per
// retry would make the retries wait for each other's; libcurl never gives a
// connection that broke another stream, so the retries share the one it
// opens in its place.
//
// A connection that broke breaks every request on it. When one of them comes
// back broken, the others still on that connection (known by its addresses
// and ports, which libcurl tells each request as it goes out) are ended at
// once as broken too, in the same turn of the loop, before any request asked
// again is handed to libcurl: a request asked again must never find the dead
// connection still in use and be put on it as one more stream, and no request
// may wait on it for a reply that cannot come. A request that libcurl puts
// on a connection known to be dead all the same is stopped before it is sent,
// and comes back broken too.
//
// The TLS offer and the request headers are a current desktop Chrome's, as
// far as libcurl and OpenSSL allow (market/browser.h, where they are kept
// with the User-Agent).
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "market/browser.h"
#include "market/http_transport.h"
#include "market/timeouts.h"

namespace marrowfen::market {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string_view s) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  auto begin = std::find_if(s.begin(), s.end(), not_space);
  auto end = std::find_if(s.rbegin(), s.rend(), not_space).base();
  return begin < end ? std::string(begin, end) : std::string();
}

class CurlTransport;

// One GET, from the caller's get() to its reply. Lives on the caller's stack;
// the loop thread writes the reply into it and hands it back by setting
// `done`.
struct Transfer {
  std::string url;
  Headers headers;
  Attempt attempt;
  std::size_t max_body = 0;
  HttpResult result;
  bool too_large = false;
  CURL* easy = nullptr;  // the loop's only, like what follows up to `done`
  curl_slist* header_list = nullptr;
  CurlTransport* transport = nullptr;
  std::string connection;  // its connection's addresses, once it went out on one
  bool on_dead = false;    // stopped before it went: its connection was known dead
  bool done = false;       // guarded by the transport's mutex, like `abandoned`
  bool abandoned = false;  // the caller gave up on it
};

// What the stack can undo of Chrome's "gzip, deflate, br, zstd".
std::string accept_encoding() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string list = "gzip, deflate";
  if ((info->features & CURL_VERSION_BROTLI) != 0) list += ", br";
  if ((info->features & CURL_VERSION_ZSTD) != 0) list += ", zstd";
  return list;
}

// The part of Chrome's TLS offer that libcurl has no option for, on the
// context libcurl has set up: Chrome's signature algorithms, and its
// extensions as near as OpenSSL comes (status_request, signed certificate
// timestamps and session tickets asked for; encrypt-then-MAC, post-handshake
// authentication and padding, which Chrome does not send, left out). The
// peer's certificate is verified as before: none of this touches it.
CURLcode chrome_like(CURL*, void* ssl_ctx, void*) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set1_sigalgs_list(ctx, kTlsOffer.signature_algorithms);
  SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET | SSL_OP_TLSEXT_PADDING);
  SSL_CTX_set_options(ctx, SSL_OP_NO_ENCRYPT_THEN_MAC);
  SSL_CTX_set_post_handshake_auth(ctx, 0);
  SSL_CTX_set_tlsext_status_type(ctx, TLSEXT_STATUSTYPE_ocsp);
  SSL_CTX_enable_ct(ctx, SSL_CT_VALIDATION_PERMISSIVE);
  return CURLE_OK;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->result.response.body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // makes libcurl abort the transfer
  }
  t->result.response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->result.response.headers.clear();  // a new status line (after 100 Continue) starts afresh
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  t->result.response.headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
  return line.size();
}

Protocol protocol_of(CURL* easy) {
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  if (version == CURL_HTTP_VERSION_2_0) return Protocol::kHttp2;
  return version == 0 ? Protocol::kUnknown : Protocol::kHttp1;
}

// "MAX_CONCURRENT_STREAMS reached, skip (N)": the connection carries N
// streams, all the server allows. (libcurl's own limit has a line of its own,
// "client side ...", which is not the server's.)
int stream_limit_in(std::string_view text) {
  constexpr std::string_view kFull = "MAX_CONCURRENT_STREAMS reached, skip (";
  if (!text.starts_with(kFull)) return 0;
  int n = 0;
  for (const char c : text.substr(kFull.size())) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1'000'000) return 0;
  }
  return n;
}

ExchangeProgress progress_of(CURL* easy) {
  curl_off_t connect_us = 0, pretransfer_us = 0;
  long request_bytes = 0;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_us);
  curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
  return {connect_us, pretransfer_us, request_bytes};
}

TransportFailure classify(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_OK:
      return TransportFailure::kNone;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportFailure::kResolve;
    case CURLE_COULDNT_CONNECT:
      return TransportFailure::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return timeout_failure(progress_of(easy));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return TransportFailure::kTls;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2_STREAM:  // the server reset the stream
      return TransportFailure::kCutShort;
    default:
      return TransportFailure::kOther;
  }
}

// Whether the connection broke with the request on it, which asking again
// on another may cure: a reset or a close in the middle (also as TLS read or
// write errors), HTTP/2's GOAWAY or stream reset. A TLS failure counts only
// once its handshake had succeeded: one in the handshake is the peer's
// certificate or the way there.
bool connection_broke(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    case CURLE_SSL_CONNECT_ERROR: {
      curl_off_t handshake_done_us = 0;
      curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &handshake_done_us);
      return handshake_done_us > 0;
    }
    default:
      return false;
  }
}

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport(const TransportLimits& limits, const std::string& user_agent, int max_connections,
                const std::string& ca_file)
      : limits_(limits), user_agent_(user_agent), ca_file_(ca_file) {
    init_curl_once();
    accept_encoding_ = accept_encoding();
    multi_ = curl_multi_init();
    share_ = curl_share_init();
    if (multi_ == nullptr || share_ == nullptr) return;
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // Until a server shows HTTP/2, each request on its way may need a
    // connection of its own.
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(max_connections));
    // Kept connections to the bound (for the cookie host and the API host):
    // by default the cache is four times the transfers under way, which a
    // moment with only one of them shrinks below the pool.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(2 * max_connections));
    // Connections after the first skip the full TLS handshake. Only the loop
    // thread uses the share, so it needs no locks.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    loop_ = std::thread([this] { run(); });
  }

  ~CurlTransport() override {
    if (loop_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      curl_multi_wakeup(multi_);
      loop_.join();
    }
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  HttpResult get(const std::string& url, const Headers& headers, const Cancel& cancel,
                 const Attempt& attempt) override {
    Transfer t;
    t.url = url;
    // Chrome's headers first, in its order, then the caller's (the cookie).
    t.headers = browser_headers(user_agent_, accept_encoding_);
    t.headers.insert(t.headers.end(), headers.begin(), headers.end());
    t.transport = this;
    t.attempt = attempt;
    t.max_body = limits_.max_body;
    if (!loop_.joinable()) return failed(std::move(t.result), "curl_multi_init failed");
    {
      std::lock_guard lock(mutex_);
      arriving_.push_back(&t);
    }
    curl_multi_wakeup(multi_);
    const auto watch = cancel.watch([this, &t] {
      {
        std::lock_guard lock(mutex_);
        if (t.done || t.abandoned) return;
        t.abandoned = true;
        leaving_.push_back(&t);
      }
      curl_multi_wakeup(multi_);
    });
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return t.done; });
    if (t.abandoned) return failed(std::move(t.result), "abandoned", TransportFailure::kCancelled);
    return std::move(t.result);
  }

  long connections_opened() const override { return connections_.load(); }

 private:
  static int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_TEXT) return 0;
    if (const int limit = stream_limit_in(std::string_view(data, size)); limit > 0) {
      auto* self = static_cast<CurlTransport*>(user);
      const int known = self->stream_limit_.load();
      if (known == 0 || limit < known) self->stream_limit_.store(limit);
    }
    return 0;
  }

  static HttpResult failed(HttpResult result, std::string detail,
                           TransportFailure failure = TransportFailure::kOther) {
    result.failure = failure;
    result.detail = std::move(detail);
    return result;
  }

  // The loop thread: every libcurl call but curl_multi_wakeup() is made here.
  void run() {
    for (;;) {
      if (!take_in_and_out()) break;
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        finish(*t, msg->data.result);
      }
      end_what_broke_with_it();
      // Returns early on a socket event, libcurl's own timers or a wakeup.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Nobody waits any more (the transport outlives its callers); free what
    // is left.
    std::lock_guard lock(mutex_);
    for (Transfer* t : arriving_) t->done = true;
    for (Transfer* t : leaving_) release(*t);
  }

  // Starts what callers handed over and drops what they gave up on; false
  // once the transport is going.
  bool take_in_and_out() {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    for (Transfer* t : arriving_) {
      if (t->abandoned) continue;  // in leaving_ as well
      start(*t);
    }
    arriving_.clear();
    bool any = false;
    for (Transfer* t : leaving_) {
      release(*t);
      t->done = true;
      any = true;
    }
    leaving_.clear();
    if (any) finished_.notify_all();
    return true;
  }

  // Called by libcurl as a request is about to go out on its connection.
  static int on_prereq(void* user, char* primary_ip, char* local_ip, int primary_port,
                       int local_port) {
    auto* t = static_cast<Transfer*>(user);
    t->connection = std::string(local_ip) + ":" + std::to_string(local_port) + ">" + primary_ip +
                    ":" + std::to_string(primary_port);
    if (t->transport->known_dead(t->connection)) {
      t->on_dead = true;
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }

  bool known_dead(const std::string& connection) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(dead_, [&](const auto& entry) { return entry.second < now; });
    return dead_.count(connection) > 0;
  }

  // Every request still on a connection that a finished one found broken
  // ends now as broken too: its reply cannot come. The connection is kept
  // in mind as dead for a moment, until libcurl, finding it unused, has
  // let it go.
  void end_what_broke_with_it() {
    if (broke_.empty()) return;
    const auto remembered = std::chrono::steady_clock::now() + std::chrono::seconds{5};
    std::vector<Transfer*> with_it;
    for (const auto& [connection, detail] : broke_) {
      dead_[connection] = remembered;
      for (Transfer* t : active_) {
        if (t->connection == connection) with_it.push_back(t);
      }
    }
    for (Transfer* t : with_it) {
      t->result.failure = TransportFailure::kCutShort;
      t->result.connection_broke = true;
      t->result.detail = broke_[t->connection];
      complete(*t);
    }
    broke_.clear();
  }

  void start(Transfer& t) {
    t.easy = curl_easy_init();
    if (t.easy == nullptr) {
      t.result = failed(std::move(t.result), "curl_easy_init failed");
      t.done = true;
      finished_.notify_all();
      return;
    }
    for (const auto& [name, value] : t.headers) {
      t.header_list = curl_slist_append(t.header_list, (name + ": " + value).c_str());
    }
    configure(t);
    curl_multi_add_handle(multi_, t.easy);
    active_.insert(&t);
  }

  void configure(Transfer& t) {
    CURL* easy = t.easy;
    curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // The User-Agent and Accept-Encoding are among them, where Chrome puts
    // them; libcurl undoes the encodings asked for and adds neither again.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.header_list);
    // For a proxy's CONNECT, which gets none of the headers above.
    curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, accept_encoding_.c_str());
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_TLS13_CIPHERS, kTlsOffer.tls13_ciphers);
    curl_easy_setopt(easy, CURLOPT_SSL_CIPHER_LIST, kTlsOffer.tls12_ciphers);
    curl_easy_setopt(easy, CURLOPT_SSL_EC_CURVES, kTlsOffer.groups);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &chrome_like);
    // HTTP/2 where TLS negotiates it; and wait for a connection that can
    // carry several streams rather than open another beside it.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    // The symbol is percent-encoded into the path; never let "." or ".."
    // segments be folded away, which would change the endpoint asked.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_.c_str());
    auto connect_limit = limits_.connect_timeout;
    auto total_limit = limits_.total_timeout;
    if (t.attempt.time_limit.count() > 0) {
      connect_limit = std::min(connect_limit, t.attempt.time_limit);
      total_limit = std::min(total_limit, t.attempt.time_limit);
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total_limit.count()));
    if (t.attempt.fresh_connection && !multiplexing_) {
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CurlTransport::on_prereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
    // Only for the server's stream limit (see the top); nothing is printed.
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &CurlTransport::on_debug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  }

  void finish(Transfer& t, CURLcode code) {
    long proxy_status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
    if (code != CURLE_OK) {
      t.result.failure = t.too_large ? TransportFailure::kTooLarge : classify(code, t.easy);
      // However it broke, the user reads of a reply cut short.
      t.result.connection_broke = !t.too_large && (t.on_dead || connection_broke(code, t.easy));
      if (t.result.connection_broke) t.result.failure = TransportFailure::kCutShort;
      // A proxy that refused to open the tunnel to an HTTPS server until it
      // is signed in to.
      if (proxy_status == 407) {
        t.result.failure = TransportFailure::kProxySignIn;
        t.result.connection_broke = false;
      }
      t.result.detail = curl_easy_strerror(code);
      if (t.on_dead) t.result.detail = "the connection had broken under another request";
      // What was on the same connection is ended with it (see the top).
      if (t.result.connection_broke && !t.connection.empty()) {
        broke_.emplace(t.connection, t.result.detail);
      }
    } else {
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      t.result.response.status = static_cast<int>(status);
      t.result.protocol = protocol_of(t.easy);
      t.result.stream_limit = stream_limit_.load();
      // One connection carries every request to a server that multiplexes:
      // what does not fit its streams waits there rather than on a
      // connection beside it.
      if (t.result.protocol == Protocol::kHttp2 && !multiplexing_) {
        multiplexing_ = true;
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
      }
    }
    complete(t);
  }

  // Hands the reply back (or, for one given up on meanwhile, leaves it to
  // leaving_, where it is marked done).
  void complete(Transfer& t) {
    std::lock_guard lock(mutex_);
    release(t);
    if (!t.abandoned) {
      t.done = true;
      finished_.notify_all();
    }
  }

  // Takes the transfer off the multi handle (closing its connection when it
  // was cut off mid-reply) and frees it; counts the connection it opened.
  void release(Transfer& t) {
    active_.erase(&t);
    if (t.easy == nullptr) return;
    long opened = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) {
      connections_ += opened;
    }
    curl_multi_remove_handle(multi_, t.easy);
    curl_easy_cleanup(t.easy);
    curl_slist_free_all(t.header_list);
    t.easy = nullptr;
    t.header_list = nullptr;
  }

  TransportLimits limits_;
  std::string user_agent_;
  std::string ca_file_;
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::atomic<long> connections_{0};
  std::atomic<int> stream_limit_{0};  // the server's, once libcurl has said it
  bool multiplexing_ = false;         // the loop's only, like what follows
  std::string accept_encoding_;
  std::set<Transfer*> active_;                // on the multi handle
  std::map<std::string, std::string> broke_;  // connections found broken this turn, and how
  std::map<std::string, std::chrono::steady_clock::time_point> dead_;  // and until when

  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<Transfer*> arriving_;  // handed over, not yet started
  std::vector<Transfer*> leaving_;   // given up on, not yet dropped
  bool stopping_ = false;
  std::thread loop_;  // last: started once everything above is ready
};

}  // namespace

std::unique_ptr<HttpTransport> make_http_transport(const TransportLimits& limits,
                                                   const std::string& user_agent,
                                                   int max_connections,
                                                   const std::string& ca_file) {
  return std::make_unique<CurlTransport>(limits, user_agent, std::max(1, max_connections), ca_file);
}

}  // namespace marrowfen::market
