// The transport on WinHTTP, Windows' own HTTP stack: TLS peers are checked
// against the Windows certificate store and the system's proxy settings apply,
// with nothing to ship beside the program. One session handle lives as long as
// the client, so WinHTTP keeps its connections alive across the whole run; it
// speaks HTTP/2 where the server and Windows (10 1607 and later) do, so that
// requests on their way at once share one connection (what WinHTTP does with
// requests beyond the streams the server allows is its own: it does not say
// the server's limit), and otherwise keeps a pool of at most the bound. Each
// reply says which protocol it came over, for the client's window.
//
// A request asked again after its connection broke goes out, on HTTP/1.1,
// without keep-alive (WINHTTP_DISABLE_KEEP_ALIVE): its connection is closed
// after it. Which connection it takes WinHTTP decides; it drops one that
// broke. On HTTP/2 the retries share the connection WinHTTP opens in place of
// the broken one.
//
// Requests are synchronous WinHTTP calls. One that may be given up on runs on
// a thread of its own, so that its caller can leave at once: WinHTTP has no
// safe way to break off a synchronous call from another thread, so the
// abandoned exchange finishes (within WinHTTP's own time limits) on its
// thread, with everything it uses kept alive by that thread, and its reply is
// thrown away.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/utf16.h"
#include "market/http_transport.h"

namespace marrowfen::market {
namespace {

class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~Handle() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// WinHTTP's own words for its error codes live in winhttp.dll.
std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM;
  const DWORD n = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0,
                                 reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", n);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  const std::string code_text = "WinHTTP error " + std::to_string(code);
  return text.empty() ? code_text : to_utf8(text) + " (" + code_text + ")";
}

// Which step failed tells a connect timeout from one in the middle of a reply.
enum class Step { kSend, kReceive };

TransportFailure classify(DWORD code, Step step) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return TransportFailure::kResolve;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return TransportFailure::kConnect;
    case ERROR_WINHTTP_TIMEOUT:
      return step == Step::kSend ? TransportFailure::kConnectTimeout : TransportFailure::kTimeout;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return TransportFailure::kTls;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return step == Step::kSend ? TransportFailure::kConnect : TransportFailure::kCutShort;
    default:
      return TransportFailure::kOther;
  }
}

// Whether the connection broke with the request on it: once WinHTTP has
// begun to send the request (or WinHttpSendRequest is through), the
// connection and its TLS handshake were there, so a reset, a reply that
// stops short or a TLS channel failing can be cured by asking again; before
// that, it is the way there or the peer's certificate, which cannot. (wine
// passes the socket's own error on for a reset.)
bool connection_broke(DWORD code, Step step, bool request_going) {
  if (step != Step::kReceive && !request_going) return false;
  switch (code) {
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
      return true;
    default:
      return false;
  }
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(std::string_view s) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  auto begin = std::find_if(s.begin(), s.end(), not_space);
  auto end = std::find_if(s.rbegin(), s.rend(), not_space).base();
  return begin < end ? std::string(begin, end) : std::string();
}

// "HTTP/1.1 200 OK\r\nName: value\r\n..." as (lower-case name, value) pairs.
Headers parse_headers(const std::string& raw) {
  Headers headers;
  size_t start = raw.find("\r\n");  // past the status line
  while (start != std::string::npos && start + 2 < raw.size()) {
    start += 2;
    const size_t end = raw.find("\r\n", start);
    const std::string_view line(raw.data() + start,
                                (end == std::string::npos ? raw.size() : end) - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.emplace_back(lower(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    start = end;
  }
  return headers;
}

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::wstring path;  // with the query
};

bool crack(const std::string& url, Target& target) {
  const std::wstring wide = to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) return false;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  return true;
}

// What every exchange uses: it lives as long as the transport or the last
// abandoned exchange, whichever ends later.
struct Shared {
  explicit Shared(const TransportLimits& l) : limits(l) {}

  TransportLimits limits;
  Handle session;
  std::atomic<long> connections_opened{0};
  std::atomic<bool> multiplexing{false};  // a reply has come over HTTP/2
  std::mutex mutex;                       // guards connections
  // One per scheme, host and port, kept until the end: requests on their way
  // may still use one that the next request does not need.
  std::map<std::wstring, Handle> connections;
};

// What the status callback learns of one exchange, on the exchange's own
// thread (the calls are synchronous).
struct Progress {
  Shared* shared = nullptr;
  bool request_going = false;  // the connection was there and the request went on it
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (context == 0) return;
  auto* progress = reinterpret_cast<Progress*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) {
    ++progress->shared->connections_opened;
  } else if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
    progress->request_going = true;
  }
}

HINTERNET open_session(const std::string& user_agent) {
  HINTERNET session = WinHttpOpen(to_wide(user_agent).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  // Before Windows 8.1 there is no automatic proxy; the WinHTTP default then.
  if (session == nullptr) {
    session = WinHttpOpen(to_wide(user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return session;
}

void configure_session(HINTERNET session, const TransportLimits& limits, int max_connections) {
  const int connect = static_cast<int>(limits.connect_timeout.count());
  const int total = static_cast<int>(limits.total_timeout.count());
  WinHttpSetTimeouts(session, connect, connect, total, total);
  // Older Windows knows no HTTP/2 and refuses the option: HTTP/1.1 then.
  DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
  WinHttpSetOption(session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
  DWORD most = static_cast<DWORD>(max_connections);
  WinHttpSetOption(session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &most, sizeof most);
  WinHttpSetOption(session, WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &most, sizeof most);
  // Each new connection (not a reused one) is reported here, and each
  // request as it goes on its connection.
  WinHttpSetStatusCallback(
      session, &on_status,
      WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
}

HttpResult& failed(HttpResult& result, DWORD code, Step step, bool request_going = false) {
  result.connection_broke = connection_broke(code, step, request_going);
  // However it broke, the user reads of a reply cut short.
  result.failure = result.connection_broke ? TransportFailure::kCutShort : classify(code, step);
  result.detail = error_text(code);
  return result;
}

HINTERNET connection_for(Shared& shared, const Target& target) {
  const std::wstring key = (target.secure ? L"https://" : L"http://") + target.host + L":" +
                           std::to_wstring(target.port);
  std::lock_guard lock(shared.mutex);
  Handle& connection = shared.connections[key];
  if (!connection) {
    connection = Handle(WinHttpConnect(shared.session.get(), target.host.c_str(), target.port, 0));
  }
  return connection.get();
}

Handle open_request(Shared& shared, const Target& target) {
  HINTERNET connection = connection_for(shared, target);
  if (connection == nullptr) return Handle();
  // The path is sent as the client built it: already percent-encoded, and
  // "." or ".." in a symbol must never be folded away.
  const DWORD flags = (target.secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                      WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  return Handle(WinHttpOpenRequest(connection, L"GET", target.path.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
}

void configure_request(HINTERNET request, Shared& shared, Progress& progress,
                       const Attempt& attempt, std::chrono::milliseconds time_limit) {
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&progress);
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  // The session sends its own Cookie header and answers redirects itself, as
  // it does over libcurl; WinHTTP must do neither behind its back.
  DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  if (attempt.fresh_connection && !shared.multiplexing.load()) off |= WINHTTP_DISABLE_KEEP_ALIVE;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  if (time_limit < shared.limits.total_timeout) {
    const int connect =
        static_cast<int>(std::min(shared.limits.connect_timeout, time_limit).count());
    const int total = static_cast<int>(time_limit.count());
    WinHttpSetTimeouts(request, connect, connect, total, total);
  }
  // gzip and deflate where Windows can undo them (8.1 and later); elsewhere
  // the request simply goes without Accept-Encoding.
  DWORD decompress = WINHTTP_DECOMPRESSION_FLAG_ALL;
  WinHttpSetOption(request, WINHTTP_OPTION_DECOMPRESSION, &decompress, sizeof decompress);
}

// Schannel's TLS offer and WinHTTP's own headers (its User-Agent set on the
// session, its Accept-Encoding by the decompression flag), with an Accept
// that asks for the service's JSON first.
std::wstring header_block(const Headers& headers) {
  const bool accept = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
    return lower(header.first) == "accept";
  });
  std::wstring block = accept ? L"" : L"Accept: application/json,text/plain,*/*\r\n";
  for (const auto& [name, value] : headers) block += to_wide(name + ": " + value + "\r\n");
  return block;
}

void read_status_and_headers(HINTERNET request, HttpResponse& response) {
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<int>(status);
  size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t), L'\0');
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    raw.resize(size / sizeof(wchar_t));
    response.headers = parse_headers(to_utf8(raw));
  }
}

// Windows before 10 1607 knows no HTTP/2 and refuses the question: HTTP/1.1
// then, which keeps the client's window to what separate connections carry.
Protocol protocol_used(HINTERNET request) {
  DWORD used = 0;
  DWORD size = sizeof used;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_HTTP_PROTOCOL_USED, &used, &size)) {
    return Protocol::kHttp1;
  }
  return (used & WINHTTP_PROTOCOL_FLAG_HTTP2) != 0 ? Protocol::kHttp2 : Protocol::kHttp1;
}

// WinHTTP may take a connection closed before Content-Length was reached
// for the end of the body. The length counts the bytes sent, so it can be
// compared only when nothing was decompressed.
HttpResult& ended(HttpResult& result) {
  const HttpResponse& r = result.response;
  const auto length = r.header("content-length");
  if (!length || r.header("content-encoding")) return result;
  if (std::to_string(r.body.size()) != trim(*length)) {
    result.failure = TransportFailure::kCutShort;
    result.connection_broke = true;
    result.detail = "connection closed after " + std::to_string(r.body.size()) + " of " +
                    trim(*length) + " bytes";
  }
  return result;
}

HttpResult& read_body(HINTERNET request, HttpResult& result, const TransportLimits& limits,
                      std::chrono::milliseconds time_limit,
                      std::chrono::steady_clock::time_point deadline) {
  std::string& body = result.response.body;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer, sizeof buffer, &got)) {
      return failed(result, GetLastError(), Step::kReceive);
    }
    if (got == 0) return ended(result);
    if (body.size() + got > limits.max_body) {
      result.failure = TransportFailure::kTooLarge;
      result.detail = "reply larger than " + std::to_string(limits.max_body) + " bytes";
      return result;
    }
    body.append(buffer, got);
    // WinHTTP's limits are per read; the whole exchange has one of its own.
    if (std::chrono::steady_clock::now() > deadline) {
      result.failure = TransportFailure::kTimeout;
      result.detail = "reply took longer than " + std::to_string(time_limit.count()) + " ms";
      return result;
    }
  }
}

// One synchronous GET, on the calling thread.
HttpResult exchange(Shared& shared, const std::string& url, const Headers& headers,
                    const Attempt& attempt) {
  HttpResult result;
  Target target;
  if (!shared.session || !crack(url, target)) return failed(result, GetLastError(), Step::kSend);
  Progress progress{&shared};  // outlives the request handle, which names it
  Handle request = open_request(shared, target);
  if (!request) return failed(result, GetLastError(), Step::kSend);
  const auto time_limit = attempt.time_limit.count() > 0
                              ? std::min(attempt.time_limit, shared.limits.total_timeout)
                              : shared.limits.total_timeout;
  configure_request(request.get(), shared, progress, attempt, time_limit);
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  const std::wstring extra = header_block(headers);
  if (!WinHttpSendRequest(request.get(), extra.c_str(), static_cast<DWORD>(extra.size()),
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    const DWORD code = GetLastError();
    return failed(result, code, Step::kSend, progress.request_going);
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) {
    return failed(result, GetLastError(), Step::kReceive);
  }
  read_status_and_headers(request.get(), result.response);
  result.protocol = protocol_used(request.get());
  if (result.protocol == Protocol::kHttp2) shared.multiplexing.store(true);
  return read_body(request.get(), result, shared.limits, time_limit, deadline);
}

// An exchange on a thread of its own, and what its caller waits on.
struct Job {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  HttpResult result;
};

class WinHttpTransport final : public HttpTransport {
 public:
  WinHttpTransport(const TransportLimits& limits, const std::string& user_agent,
                   int max_connections)
      : shared_(std::make_shared<Shared>(limits)) {
    shared_->session = Handle(open_session(user_agent));
    if (shared_->session) configure_session(shared_->session.get(), limits, max_connections);
  }

  HttpResult get(const std::string& url, const Headers& headers, const Cancel& cancel,
                 const Attempt& attempt) override {
    // Nobody can give it up: no thread needed.
    if (&cancel == &Cancel::never()) return exchange(*shared_, url, headers, attempt);
    if (cancel.cancelled()) return abandoned();
    auto job = std::make_shared<Job>();
    try {
      std::thread([shared = shared_, job, url, headers, attempt] {
        HttpResult result = exchange(*shared, url, headers, attempt);
        std::lock_guard lock(job->mutex);
        job->result = std::move(result);
        job->done = true;
        job->finished.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // Out of threads: on this one, to its end.
      return exchange(*shared_, url, headers, attempt);
    }
    const auto watch = cancel.watch([&job] {
      std::lock_guard lock(job->mutex);
      job->finished.notify_all();
    });
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done || cancel.cancelled(); });
    if (job->done) return std::move(job->result);
    return abandoned();
  }

  long connections_opened() const override { return shared_->connections_opened.load(); }

 private:
  static HttpResult abandoned() {
    HttpResult result;
    result.failure = TransportFailure::kCancelled;
    result.detail = "abandoned";
    return result;
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<HttpTransport> make_http_transport(const TransportLimits& limits,
                                                   const std::string& user_agent,
                                                   int max_connections, const std::string&) {
  return std::make_unique<WinHttpTransport>(limits, user_agent, std::max(1, max_connections));
}

}  // namespace marrowfen::market
