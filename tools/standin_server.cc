#include "standin_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace standin {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the end of the next request head into `head`; `buffer` keeps
// what came after it. False when the peer closed or sent nonsense.
bool read_head(int fd, std::string& buffer, std::string& head) {
  for (;;) {
    const auto end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      return true;
    }
    if (buffer.size() > kMaxHead) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

void wait_for_peer_to_leave(int fd) {
  char chunk[256];
  while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
  }
}

void serve_connection(int fd, int connection, Service& service, RequestLog& log, Load& load,
                      Hold& hold) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string buffer, head;
  while (read_head(fd, buffer, head)) {
    Request request;
    if (!parse_request(head, request)) break;
    const auto arrival = log.arrive();
    const auto delay = load.next_delay();
    auto refusal = load.admit();
    const bool admitted = !refusal;
    const Reply reply = admitted ? service.handle(request) : std::move(*refusal);
    const auto due =
        std::chrono::steady_clock::now() + delay + std::chrono::milliseconds{reply.delay_ms};
    if (reply.release_after > 0) {
      hold.wait_for_replies(reply.release_after, due);
    } else {
      std::this_thread::sleep_until(due);
    }
    if (admitted) hold.before_reply(endpoint_of(request.path));
    const bool replies = reply.delivery != Delivery::kHang && reply.delivery != Delivery::kClose;
    log.answer(request, connection, arrival, replies ? &reply : nullptr);
    if (replies) hold.gone(endpoint_of(request.path));
    // Done before the reply goes: the client may send its next request the
    // moment it has this one.
    if (admitted) load.finish();
    if (reply.delivery == Delivery::kHang) wait_for_peer_to_leave(fd);
    if (!replies) break;
    if (!send_all(fd, serialize(reply)) || reply.delivery == Delivery::kCutShort) break;
  }
  ::close(fd);
}

}  // namespace

void serve(int listen_fd, Service& service, RequestLog& log, Load& load, Hold& hold) {
  int connections = 0;
  for (;;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(serve_connection, fd, ++connections, std::ref(service), std::ref(log),
                std::ref(load), std::ref(hold))
        .detach();
  }
}

}  // namespace standin
