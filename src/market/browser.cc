#include "market/browser.h"

namespace marrowfen::market {

const char* const kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/156.0.0.0 Safari/537.36";

namespace {

// Chrome's user-agent client hints, sent with every request.
constexpr const char* kBrands =
    R"("Not:A-Brand";v="8", "Chromium";v="156", "Google Chrome";v="156")";

}  // namespace

// A script on finance.yahoo.com asking the API host: a same-site CORS
// request. (Chrome sends Origin too; it would only ask the service for CORS
// headers, so it is left out.) Japanese first, as a Japanese user's Chrome
// asks.
Headers browser_headers(const std::string& user_agent, const std::string& accept_encoding) {
  return {
      {"sec-ch-ua-platform", "\"Windows\""},
      {"User-Agent", user_agent},
      {"sec-ch-ua", kBrands},
      {"sec-ch-ua-mobile", "?0"},
      {"Accept", "*/*"},
      {"Sec-Fetch-Site", "same-site"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Dest", "empty"},
      {"Referer", "https://finance.yahoo.com/"},
      {"Accept-Encoding", accept_encoding},
      {"Accept-Language", "ja,en-US;q=0.9,en;q=0.8"},
  };
}

// Chrome 156's ClientHello (captured on loopback; docs/market.md), less what
// OpenSSL 3.0 cannot offer. The TLS 1.2 suites are Chrome's twelve; OpenSSL
// adds 0x00ff for the renegotiation extension that it does not send.
const TlsOffer kTlsOffer{
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256",
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:"
    "AES128-SHA:AES256-SHA",
    "X25519:P-256:P-384",
    "ECDSA+SHA256:rsa_pss_rsae_sha256:RSA+SHA256:ECDSA+SHA384:rsa_pss_rsae_sha384:RSA+SHA384:"
    "rsa_pss_rsae_sha512:RSA+SHA512",
};

}  // namespace marrowfen::market
