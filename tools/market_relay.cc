// A TCP relay for tests and benchmarks that breaks connections on purpose:
// it passes bytes both ways between each client connection and one of its
// own to 127.0.0.1:TO (the stand-in, or the TLS front before it), and resets
// the client's side (an RST, as a router or a VPN dropping the flow) when told:
//
//   market_relay --to PORT [--port N] [--log FILE]
//                [--reset-after-replies N --replies FILE] [--reset-each-after-ms M]
//                [--reset-when-held N --held FILE --release FILE]
//
// --reset-after-replies resets every connection then open, once, as soon as
// FILE (the stand-in's request log, a line per reply) has N lines; later
// connections pass untouched. --reset-when-held does the same once the
// stand-in holds N quote replies back (its --held file has N lines), so that
// the reset is certain to meet N requests on their way, and then appends a
// line to --release (the stand-in's --release-when), which lets the held
// replies go. --reset-each-after-ms resets every connection M ms after it
// was opened. --log appends a line per reset
// ("reset conn=3 after=41.2"). Prints "listening on http://127.0.0.1:PORT"
// once it accepts connections (https when a TLS front is behind it).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "listen_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int to = 0;
  int port = 0;
  std::string log_path;
  int reset_after_replies = 0;
  std::string replies_path;
  int reset_when_held = 0;
  std::string held_path;
  std::string release_path;
  int reset_each_after_ms = 0;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "market_relay: " << problem
            << "\nusage: market_relay --to PORT [--port N] [--log FILE]"
               " [--reset-after-replies N --replies FILE] [--reset-each-after-ms M]"
               " [--reset-when-held N --held FILE --release FILE]\n";
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) usage("missing value for " + name);
    const std::string value = argv[++i];
    if (name == "--to") {
      o.to = std::stoi(value);
    } else if (name == "--port") {
      o.port = std::stoi(value);
    } else if (name == "--log") {
      o.log_path = value;
    } else if (name == "--reset-after-replies") {
      o.reset_after_replies = std::stoi(value);
    } else if (name == "--replies") {
      o.replies_path = value;
    } else if (name == "--reset-when-held") {
      o.reset_when_held = std::stoi(value);
    } else if (name == "--held") {
      o.held_path = value;
    } else if (name == "--release") {
      o.release_path = value;
    } else if (name == "--reset-each-after-ms") {
      o.reset_each_after_ms = std::stoi(value);
    } else {
      usage("unknown option " + name);
    }
  }
  if (o.to <= 0) usage("--to is required");
  if (o.reset_after_replies > 0 && o.replies_path.empty()) usage("--replies is required");
  if (o.reset_when_held > 0 && (o.held_path.empty() || o.release_path.empty())) {
    usage("--held and --release are required");
  }
  return o;
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Closes with an RST instead of a FIN: the peer's next read fails with
// "connection reset".
void reset(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

bool forward(int from, int to) {
  char buffer[16384];
  const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  for (ssize_t sent = 0; sent < n;) {
    const ssize_t m = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
    if (m <= 0) return false;
    sent += m;
  }
  return true;
}

class Relay {
 public:
  explicit Relay(Options options) : options_(std::move(options)) {}

  void serve(int listen_fd) {
    if (options_.reset_after_replies > 0) {
      std::thread([this] {
        reset_all_once(options_.replies_path, options_.reset_after_replies, "");
      }).detach();
    }
    if (options_.reset_when_held > 0) {
      std::thread([this] {
        reset_all_once(options_.held_path, options_.reset_when_held, options_.release_path);
      }).detach();
    }
    for (int id = 1;; ++id) {
      const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const int upstream = connect_to(options_.to);
      if (upstream < 0) {
        reset(client);
        continue;
      }
      auto wake = std::make_shared<Wake>();
      {
        std::lock_guard lock(mutex_);
        live_[id] = wake;
      }
      std::thread([this, id, client, upstream, wake] {
        pump(id, client, upstream, *wake);
      }).detach();
    }
  }

 private:
  // How another thread tells a connection's pump to reset it.
  struct Wake {
    Wake() {
      if (::pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
    }
    ~Wake() {
      ::close(fds[0]);
      ::close(fds[1]);
    }
    void ring() {
      rung = true;
      [[maybe_unused]] auto n = ::write(fds[1], "x", 1);
    }
    int fds[2];
    std::atomic<bool> rung{false};
  };

  void pump(int id, int client, int upstream, Wake& wake) {
    const auto opened = Clock::now();
    bool reset_now = false;
    for (;;) {
      int timeout = -1;
      if (options_.reset_each_after_ms > 0) {
        const auto due = opened + std::chrono::milliseconds{options_.reset_each_after_ms};
        timeout = static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
      }
      pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake.fds[0], POLLIN, 0}};
      const int ready = ::poll(fds, 3, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0 || (fds[2].revents & POLLIN) != 0) {
        reset_now = true;
        break;
      }
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !forward(client, upstream)) break;
      if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !forward(upstream, client)) break;
    }
    {
      std::lock_guard lock(mutex_);
      live_.erase(id);
    }
    if (reset_now) {
      reset(client);
      note_reset(id, opened);
    } else {
      ::close(client);
    }
    // Rung (erased from live_ only after, so rung at most once): counted
    // done, reset or closed by then.
    if (wake.rung) {
      {
        std::lock_guard lock(mutex_);
        --pending_resets_;
      }
      resets_done_.notify_all();
    }
    ::close(upstream);
  }

  // Once `watched` (a file of the stand-in's) has `lines` lines, every
  // connection open then is reset; once they all are, a line goes to
  // `release` (when named).
  void reset_all_once(const std::string& watched, long lines, const std::string& release) {
    for (;;) {
      std::ifstream in(watched);
      const auto n =
          std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
      if (n >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    std::unique_lock lock(mutex_);
    const std::size_t to_reset = live_.size();
    pending_resets_ = static_cast<long>(to_reset);
    for (const auto& [id, wake] : live_) wake->ring();
    resets_done_.wait_for(lock, std::chrono::seconds{10}, [&] { return pending_resets_ <= 0; });
    lock.unlock();
    if (!release.empty()) std::ofstream(release, std::ios::app) << "released\n";
  }

  void note_reset(int id, Clock::time_point opened) {
    if (options_.log_path.empty()) return;
    const double after = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
    std::lock_guard lock(mutex_);
    std::ofstream(options_.log_path, std::ios::app)
        << "reset conn=" << id << " after=" << after << "\n";
  }

  const Options options_;
  std::mutex mutex_;
  std::map<int, std::shared_ptr<Wake>> live_;
  std::condition_variable resets_done_;
  long pending_resets_ = 0;  // rung and not yet reset
};

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = parse_options(argc, argv);
    int port = options.port;
    const int fd = standin::listen_on(port);
    std::printf("listening on http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    Relay(std::move(options)).serve(fd);
  } catch (const std::exception& e) {
    std::cerr << "market_relay: " << e.what() << "\n";
    return 1;
  }
}
