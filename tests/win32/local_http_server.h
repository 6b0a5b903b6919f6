// A plain-HTTP server on 127.0.0.1 for the transport's tests: it answers each
// request with the next reply of its script, on whichever connection the
// request came, and records what it received.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marrowfen::testing {

class LocalHttpServer {
 public:
  // A reply is sent as written; "!close" after it closes the connection.
  explicit LocalHttpServer(std::vector<std::string> replies);
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;
  ~LocalHttpServer();

  std::string url(const std::string& target) const;
  // Each request's head (request line and headers), in order.
  std::vector<std::string> requests() const;
  int connections() const;

 private:
  void serve();
  bool answer(SOCKET client);

  int port_ = 0;  // before listener_, which sets it
  SOCKET listener_ = INVALID_SOCKET;
  std::vector<std::string> replies_;
  size_t next_ = 0;
  std::vector<std::string> requests_;
  int connections_ = 0;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mutex_;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

}  // namespace marrowfen::testing
