// The quote client over TLS and HTTP/2, against a local nghttpd (it serves
// static files and speaks nothing but HTTP/2): the requests of a stream share
// one connection as streams of their own, and the peer is verified against
// the test's own certificate authority, given explicitly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client_helpers.h"
#include "standin_process.h"

extern char** environ;

namespace marrowfen::market::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const auto end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A certificate authority of the test's own, a certificate for 127.0.0.1
// signed by it, and nghttpd serving the session's and the quotes' replies as
// files (it ignores the query).
class Http2Server {
 public:
  Http2Server(const std::string& nghttpd, const std::vector<std::string>& symbols) {
    dir_ = fs::temp_directory_path() / ("marrowfen-h2-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "htdocs/v1/test");
    fs::create_directories(dir_ / "htdocs/v10/finance/quoteSummary");
    std::ofstream(dir_ / "htdocs/v1/test/getcrumb") << "H2crumb";
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      std::ofstream(dir_ / "htdocs/v10/finance/quoteSummary" / symbols[i])
          << R"({"quoteSummary":{"result":[{"price":{"regularMarketPrice":)" << i
          << "}}],\"error\":null}}";
    }
    std::ofstream(dir_ / "san") << "subjectAltName=IP:127.0.0.1\n";
    const std::string d = dir_.string();
    const std::string quiet = " >/dev/null 2>&1";
    made_ = std::system(("cd " + d +
                         " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key"
                         " -out ca.pem -days 1 -subj /CN=marrowfen-test-ca" +
                         quiet +
                         " && openssl req -newkey rsa:2048 -nodes -keyout server.key"
                         " -out server.csr -subj /CN=127.0.0.1" +
                         quiet +
                         " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
                         " -CAcreateserial -out server.pem -days 1 -extfile san" +
                         quiet)
                            .c_str()) == 0;
    if (!made_) return;
    port_ = closed_port();
    const std::vector<std::string> argv{nghttpd, "--htdocs=" + d + "/htdocs", std::to_string(port_),
                                        d + "/server.key", d + "/server.pem"};
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 200 && pid_ > 0 && !accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds{50});
    }
  }
  ~Http2Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  bool running() const { return made_ && pid_ > 0 && accepts(port_); }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }

 private:
  fs::path dir_;
  bool made_ = false;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST(Http2Test, AStreamsRequestsShareOneVerifiedConnection) {
  const std::string nghttpd = find_program("nghttpd");
  if (nghttpd.empty() || find_program("openssl").empty()) {
    GTEST_SKIP() << "needs nghttpd (nghttp2-server) and openssl";
  }
  std::vector<std::string> symbols;
  for (int i = 0; i < 12; ++i) symbols.push_back("H" + std::to_string(i));
  Http2Server server(nghttpd, symbols);
  ASSERT_TRUE(server.running());

  ClientSettings settings;
  settings.ca_file = server.ca_file();
  ServiceClient client(Endpoints::at(server.base()), settings);
  {
    const auto stream = client.quotes(symbols);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      EXPECT_EQ(stream->next().at("regularMarketPrice"), QuoteField(double(i)));
    }
  }
  EXPECT_EQ(client.connections_opened(), 1);

  // Verification stays on: without the test's authority the peer is refused.
  ServiceClient stranger(Endpoints::at(server.base()), ClientSettings{});
  EXPECT_THAT(error_of([&] { stranger.quote("H0"); }), HasSubstr("TLS 接続を確立できません"));
}

}  // namespace
}  // namespace marrowfen::market::testing
