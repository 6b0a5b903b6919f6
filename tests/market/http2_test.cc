// The quote client over TLS and HTTP/2, against the stand-in behind a local
// nghttpx (a TLS front that speaks HTTP/2 to the client and HTTP/1.1 to the
// stand-in), with a certificate authority of the test's own, given to the
// client explicitly: the requests of a stream share one connection as
// streams of their own, the window grows past its start there and never past
// the streams the server allows, and the peer is verified. A connection the
// relay (tools/market_relay) resets once in the middle of a stream loses no
// record; one reset every time ends in the broken connection's description.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client_helpers.h"
#include "standin_process.h"
#include "tls_front.h"

namespace marrowfen::market::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

json priced(int n) {
  json all = json::object();
  for (int i = 0; i < n; ++i) {
    all["H" + std::to_string(i)] = {{"modules", {{"price", {{"regularMarketPrice", i}}}}}};
  }
  return all;
}

struct Http2Case {
  std::string name;
  int streams;      // the server allows on a connection
  int window_most;  // the window at the end is at most this
  int window_least;
  // The stand-in holds its first quote replies back until this many are in
  // at once: the replies then come with the window in use, which grows it,
  // however fast the machine.
  int held_together;
};

TEST(Http2Test, AStreamsRequestsShareOneVerifiedConnectionWithinTheServersStreams) {
  const std::string nghttpx = find_program("nghttpx");
  if (nghttpx.empty() || find_program("openssl").empty()) {
    GTEST_SKIP() << "needs nghttpx (nghttp2-proxy) and openssl";
  }
  const std::vector<Http2Case> cases = {
      {"the server allows 100: the window grows past its start, to 32 at most", 100, 32, 9, 8},
      {"the server allows 5", 5, 5, 1, 0},
  };
  constexpr int kRecords = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--latency-ms", "40"};
    if (c.held_together > 0) {
      args.insert(args.end(),
                  {"--hold-after", "0", "--release-when-held", std::to_string(c.held_together)});
    }
    StandIn standin(priced(kRecords), args);
    TlsFront front(nghttpx, standin.base(), c.streams);
    ASSERT_TRUE(front.running());
    ClientSettings settings;
    settings.ca_file = front.ca_file();
    ServiceClient client(Endpoints::at(front.base()), settings);
    std::vector<std::string> symbols;
    for (int i = 0; i < kRecords; ++i) symbols.push_back("H" + std::to_string(i));
    {
      const auto stream = client.quotes(symbols);
      for (int i = 0; i < kRecords; ++i) {
        EXPECT_EQ(stream->next().at("regularMarketPrice"), QuoteField(double(i)));
      }
    }
    EXPECT_EQ(client.connections_opened(), 1);
    EXPECT_LE(client.window().size, c.window_most);
    EXPECT_GE(client.window().size, c.window_least);
    EXPECT_LE(most_in_flight(standin.exchanges()), c.streams);

    // Verification stays on: without the test's authority the peer is refused.
    ServiceClient stranger(Endpoints::at(front.base()), ClientSettings{});
    EXPECT_THAT(error_of([&] { stranger.quote("H0"); }), HasSubstr("TLS 接続を確立できません"));
  }
}

// The relay between the client and the TLS front resets every connection
// once, after 20 replies, while the stand-in holds back the replies of the
// requests a stream of 60 has on their way on the one HTTP/2 connection (at
// least 3 of them: the reset is certain to meet them): every record comes
// out right and in order, the requests cut off having gone again together on
// one new connection.
TEST(Http2Test, AConnectionResetOnceInTheMiddleOfAStreamLosesNoRecord) {
  const std::string nghttpx = find_program("nghttpx");
  if (nghttpx.empty() || find_program("openssl").empty()) {
    GTEST_SKIP() << "needs nghttpx (nghttp2-proxy) and openssl";
  }
  constexpr int kRecords = 60;
  std::vector<std::string> args = StandIn::holding_args(20);
  args.insert(args.end(), {"--latency-ms", "40"});
  StandIn standin(priced(kRecords), args);
  TlsFront front(nghttpx, standin.base(), 100);
  ASSERT_TRUE(front.running());
  Relay relay(front.base(), standin.relay_args_resetting_when_held(3));
  ClientSettings settings;
  settings.ca_file = front.ca_file();
  ServiceClient client(Endpoints::at(relay.base()), settings);
  std::vector<std::string> symbols;
  for (int i = 0; i < kRecords; ++i) symbols.push_back("H" + std::to_string(i));
  {
    const auto stream = client.quotes(symbols);
    for (int i = 0; i < kRecords; ++i) {
      EXPECT_EQ(stream->next().at("regularMarketPrice"), QuoteField(double(i))) << i;
    }
  }
  EXPECT_EQ(relay.resets(), 1);
  EXPECT_GE(client.asked_again(), 3);
  EXPECT_EQ(client.connections_opened(), 2);
}

// Every connection reset before its reply can come: the request fails after
// its third try, naming the broken connection, long before its time limit.
TEST(Http2Test, AConnectionResetEveryTimeEndsInTheBrokenConnectionsDescription) {
  const std::string nghttpx = find_program("nghttpx");
  if (nghttpx.empty() || find_program("openssl").empty()) {
    GTEST_SKIP() << "needs nghttpx (nghttp2-proxy) and openssl";
  }
  StandIn standin(priced(3), {"--latency-ms", "3000"});
  TlsFront front(nghttpx, standin.base(), 100);
  ASSERT_TRUE(front.running());
  Relay relay(front.base(), {"--reset-each-after-ms", "300"});
  ClientSettings settings;
  settings.ca_file = front.ca_file();
  ServiceClient client(Endpoints::at(relay.base()), settings);
  const auto start = std::chrono::steady_clock::now();
  const std::string error = error_of([&] { client.quotes({"H0", "H1", "H2"})->next(); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{10});
  EXPECT_THAT(error, HasSubstr("「H0」"));
  EXPECT_THAT(error, HasSubstr("からの応答が途中で途切れました"));
  EXPECT_EQ(client.asked_again(), 2);
}

}  // namespace
}  // namespace marrowfen::market::testing
