// The transport on libcurl. One easy handle lives as long as the client, so
// libcurl keeps its connection (and TLS session) alive across the whole run.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "market/http_transport.h"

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

struct Exchange {
  HttpResponse* response;
  std::size_t max_body;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (ex->response->body.size() + n > ex->max_body) {
    ex->too_large = true;
    return 0;  // makes libcurl abort the transfer
  }
  ex->response->body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    ex->response->headers.clear();  // a new status line (after 100 Continue) starts afresh
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  ex->response->headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
  return line.size();
}

TransportFailure classify(CURLcode code, CURL* curl) {
  switch (code) {
    case CURLE_OK:
      return TransportFailure::kNone;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportFailure::kResolve;
    case CURLE_COULDNT_CONNECT:
      return TransportFailure::kConnect;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected_at = 0;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected_at);
      return connected_at == 0 ? TransportFailure::kConnectTimeout : TransportFailure::kTimeout;
    }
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
      return TransportFailure::kCutShort;
    default:
      return TransportFailure::kOther;
  }
}

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport(const TransportLimits& limits, const std::string& user_agent)
      : limits_(limits), user_agent_(user_agent) {
    init_curl_once();
    curl_ = curl_easy_init();
  }
  ~CurlTransport() override {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  HttpResult get(const std::string& url, const Headers& headers) override {
    HttpResult result;
    if (curl_ == nullptr) {
      result.failure = TransportFailure::kOther;
      result.detail = "curl_easy_init failed";
      return result;
    }
    Exchange ex{&result.response, limits_.max_body};
    curl_slist* list = header_list(headers);
    configure(url, list, ex);
    const CURLcode code = curl_easy_perform(curl_);
    curl_slist_free_all(list);
    count_connections();
    if (code != CURLE_OK) {
      result.failure = ex.too_large ? TransportFailure::kTooLarge : classify(code, curl_);
      result.detail = curl_easy_strerror(code);
      return result;
    }
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    result.response.status = static_cast<int>(status);
    return result;
  }

  long connections_opened() const override { return connections_; }

 private:
  static curl_slist* header_list(const Headers& headers) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
      list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    return list;
  }

  void configure(const std::string& url, curl_slist* list, Exchange& ex) {
    // Options persist on the handle; setting them all again each time keeps a
    // request independent of the one before it.
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "");
    // The symbol is percent-encoded into the path; never let "." or ".."
    // segments be folded away, which would change the endpoint asked.
    curl_easy_setopt(curl_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits_.connect_timeout.count()));
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total_timeout.count()));
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &ex);
  }

  void count_connections() {
    long opened = 0;
    if (curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) {
      connections_ += opened;
    }
  }

  TransportLimits limits_;
  std::string user_agent_;
  CURL* curl_ = nullptr;
  long connections_ = 0;
};

}  // namespace

std::unique_ptr<HttpTransport> make_http_transport(const TransportLimits& limits,
                                                   const std::string& user_agent) {
  return std::make_unique<CurlTransport>(limits, user_agent);
}

}  // namespace marrowfen::market
