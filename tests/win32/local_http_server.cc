#include "local_http_server.h"

#include <ws2tcpip.h>

#include <stdexcept>

namespace marrowfen::testing {

namespace {

struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

SOCKET listen_on_loopback(int& port) {
  static Winsock winsock;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 4) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  int len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

LocalHttpServer::LocalHttpServer(std::vector<std::string> replies)
    : listener_(listen_on_loopback(port_)), replies_(std::move(replies)) {
  thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  stop_ = true;
  thread_.join();
  closesocket(listener_);
}

std::string LocalHttpServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<std::string> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int LocalHttpServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Waits in short slices so that the destructor can stop it even while a
// client keeps its connection open (WinHTTP pools them for a while).
void LocalHttpServer::serve() {
  std::vector<SOCKET> clients;
  while (!stop_) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener_, &readable);
    for (SOCKET c : clients) FD_SET(c, &readable);
    timeval slice{0, 50'000};
    if (select(0, &readable, nullptr, nullptr, &slice) <= 0) continue;
    if (FD_ISSET(listener_, &readable)) {
      clients.push_back(accept(listener_, nullptr, nullptr));
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    for (auto it = clients.begin(); it != clients.end();) {
      if (FD_ISSET(*it, &readable) && !answer(*it)) {
        closesocket(*it);
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (SOCKET c : clients) closesocket(c);
}

// One request read and answered; false when the connection is done.
bool LocalHttpServer::answer(SOCKET client) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (recv(client, &c, 1, 0) != 1) return false;
    head += c;
  }
  std::string reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(head.substr(0, head.size() - 4));
    reply = next_ < replies_.size() ? replies_[next_++] : "HTTP/1.1 500 No more\r\n\r\n";
  }
  const bool close = reply.ends_with("!close");
  if (close) reply.resize(reply.size() - 6);
  send(client, reply.data(), static_cast<int>(reply.size()), 0);
  return !close;
}

int closed_port() {
  int port = 0;
  SOCKET s = listen_on_loopback(port);
  closesocket(s);
  return port;
}

}  // namespace marrowfen::testing
