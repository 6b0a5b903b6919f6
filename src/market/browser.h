// What the client shows the service of itself: a current desktop Chrome on
// Windows, as far as the HTTP stack lets it. The service turns away agents
// that look unusual or stale (429 on every request), and in 2025 it also
// turned away clients whose TLS offer did not look like the browser their
// User-Agent named, so the name, the request headers and (on libcurl) the
// TLS offer are kept here together, to be brought up to date together.
//
// Bringing them up to date (every few Chrome releases, or when the service
// starts refusing): start Debian's chromium against a local `openssl s_server`
// and a local plain listener, capture its ClientHello with tshark and read
// its request headers (docs/market.md, "Looking like the browser it names",
// gives the commands), then:
// - kUserAgent: the major version in "Chrome/NNN.0.0.0" (Chrome reports no
//   minor versions any more), the platform kept as Windows 10 x64, which is
//   what Chrome reports on Windows 11 too;
// - kClientHints: the same version in sec-ch-ua (its GREASE brand, such as
//   "Not:A-Brand";v="8", changes with the version: copy it as Chrome sends it);
// - the TLS offer: the cipher suites, groups and signature algorithms in
//   Chrome's order, less what OpenSSL cannot do (see kTlsOffer).
#pragma once

#include <string>

#include "market/http_transport.h"

namespace marrowfen::market {

// Chrome 156 on Windows (the current stable release at the time of writing).
extern const char* const kUserAgent;

// The headers a Chrome page script's request carries, in Chrome's order, with
// `user_agent` as the User-Agent. `accept_encoding` is what the stack can
// undo (Chrome's own is "gzip, deflate, br, zstd"). The session's Cookie goes
// where Chrome puts it: after these.
Headers browser_headers(const std::string& user_agent, const std::string& accept_encoding);

// Chrome's TLS offer in OpenSSL's terms. What OpenSSL 3.0 (Debian 12) cannot
// send of it: GREASE values, the post-quantum key share X25519MLKEM768 and
// the ML-DSA signature algorithms, certificate compression (27), ALPS
// (17613), the encrypted-client-hello placeholder (65037), the
// renegotiation_info extension (OpenSSL sends the equivalent cipher-suite
// value 0x00ff instead) and Chrome's random order of the extensions.
struct TlsOffer {
  const char* tls13_ciphers;
  const char* tls12_ciphers;
  const char* groups;
  const char* signature_algorithms;
};
extern const TlsOffer kTlsOffer;

}  // namespace marrowfen::market
