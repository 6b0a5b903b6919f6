// The WinHTTP transport against a local server: what libcurl does for the
// session on Linux, WinHTTP must do here, and nothing more.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local_http_server.h"
#include "market/http_transport.h"

namespace marrowfen::testing {
namespace {

using market::TransportFailure;
using ::testing::HasSubstr;
using ::testing::Not;

std::string ok(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

std::unique_ptr<market::HttpTransport> transport(std::size_t max_body = 1 << 20) {
  market::TransportLimits limits;
  limits.max_body = max_body;
  return market::make_http_transport(limits, "marrowfen-test/1");
}

TEST(WinHttp, GivesStatusHeadersAndBodyAndSendsOurHeaders) {
  LocalHttpServer server({ok("{\"a\":1}", "Set-Cookie: A=1; Path=/\r\nX-Thing:  two words \r\n")});
  auto http = transport();
  const auto result = http->get(server.url("/v7/finance/quote?symbols=AAPL&crumb=x%2Fy"),
                                {{"Cookie", "B=2"}, {"Accept", "application/json"}});
  ASSERT_EQ(result.failure, TransportFailure::kNone) << result.detail;
  EXPECT_EQ(result.response.status, 200);
  EXPECT_EQ(result.response.body, "{\"a\":1}");
  EXPECT_EQ(result.response.header("set-cookie"), "A=1; Path=/");
  EXPECT_EQ(result.response.header("x-thing"), "two words");
  const std::string request = server.requests().at(0);
  EXPECT_THAT(request, HasSubstr("GET /v7/finance/quote?symbols=AAPL&crumb=x%2Fy HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr("User-Agent: marrowfen-test/1\r\n"));
  EXPECT_THAT(request, HasSubstr("Cookie: B=2"));
}

TEST(WinHttp, KeepsOneConnectionAndLeavesCookiesToTheSession) {
  LocalHttpServer server({ok("1", "Set-Cookie: A=1; Path=/\r\n"), ok("2")});
  auto http = transport();
  EXPECT_EQ(http->get(server.url("/one"), {}).response.body, "1");
  EXPECT_EQ(http->get(server.url("/two"), {}).response.body, "2");
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(http->connections_opened(), 1);
  EXPECT_THAT(server.requests().at(1), Not(HasSubstr("Cookie")));
}

TEST(WinHttp, SendsThePathAsGiven) {
  LocalHttpServer server({ok("")});
  auto http = transport();
  http->get(server.url("/v8/finance/chart/..%2F.?range=7d"), {});
  EXPECT_THAT(server.requests().at(0), HasSubstr("GET /v8/finance/chart/..%2F.?range=7d HTTP/1.1"));
}

TEST(WinHttp, ErrorStatusesAndRedirectsComeBackAsReplies) {
  LocalHttpServer server(
      {"HTTP/1.1 429 Too Many\r\nRetry-After: 3\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"});
  auto http = transport();
  const auto limited = http->get(server.url("/a"), {});
  EXPECT_EQ(limited.response.status, 429);
  EXPECT_EQ(limited.response.header("retry-after"), "3");
  EXPECT_EQ(http->get(server.url("/b"), {}).response.status, 302);
  EXPECT_EQ(server.requests().size(), 2u);  // the redirect was not followed
}

TEST(WinHttp, FailuresAreClassified) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    std::size_t max_body;
    TransportFailure expected;
  };
  const Case cases[] = {
      {"too large", {ok(std::string(2000, 'x'))}, 1000, TransportFailure::kTooLarge},
      {"cut short",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten!!!close"},
       1 << 20,
       TransportFailure::kCutShort},
  };
  for (const Case& c : cases) {
    LocalHttpServer server(c.replies);
    const auto result = transport(c.max_body)->get(server.url("/x"), {});
    EXPECT_EQ(result.failure, c.expected) << c.name << ": " << result.detail;
  }
  const auto refused =
      transport()->get("http://127.0.0.1:" + std::to_string(closed_port()) + "/", {});
  EXPECT_EQ(refused.failure, TransportFailure::kConnect) << refused.detail;
  EXPECT_FALSE(refused.detail.empty());
}

}  // namespace
}  // namespace marrowfen::testing
