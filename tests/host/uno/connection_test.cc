// Reaching the office: nobody listening, a description that makes no sense,
// and an office that goes away under a running program. These tests start
// their own office where they need one.
#include "host/uno/connection.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/pending_call.h"
#include "host/uno/office_documents.h"
#include "host/uno/uno_host.h"
#include "host/workbook.h"

namespace marrowfen::testing {
namespace {

using ::testing::HasSubstr;

std::string nobody_pipe() { return "pipe,name=marrowfen-nobody-" + std::to_string(getpid()); }

TEST(Connection, NobodyListeningSaysHowToStartAnOffice) {
  ASSERT_EQ(setenv("MARROWFEN_OFFICE", nobody_pipe().c_str(), 1), 0);
  try {
    open_host();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), HasSubstr("LibreOffice に接続できませんでした"));
    EXPECT_THAT(e.description(), HasSubstr("--accept=" + nobody_pipe() + ";urp;"));
  }
}

// Accepts connections and never says a word, or hangs up at once: a program
// that is not an office, or an office that hangs, at the address the program
// is told to use.
class MuteListener {
 public:
  // "pipe,name=NAME" listens where an office's pipe would be; anything else
  // on a free local TCP port, described by description().
  MuteListener(bool as_pipe, bool hang_up) {
    if (as_pipe) {
      const std::string name = "marrowfen-mute-" + std::to_string(getpid());
      path_ = "/tmp/OSL_PIPE_" + std::to_string(getuid()) + "_" + name;
      std::filesystem::remove(path_);
      fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      description_ = "pipe,name=" + name;
    } else {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      socklen_t size = sizeof address;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
      description_ = "socket,host=127.0.0.1,port=" + std::to_string(ntohs(address.sin_port));
    }
    EXPECT_EQ(listen(fd_, 8), 0);
    accepting_ = std::thread([this, hang_up] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        const int peer = accept(fd_, nullptr, nullptr);
        if (hang_up) {
          close(peer);
        } else {
          held_.push_back(peer);
        }
      }
    });
  }
  ~MuteListener() {
    stop_ = true;
    accepting_.join();
    for (int fd : held_) close(fd);
    close(fd_);
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  const std::string& description() const { return description_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string description_;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::thread accepting_;
};

// The bridge's first call gets no answer, or the connection is closed at
// once: the wait ends within the bound (patience, or kAnswerFloor after the
// connection was accepted) and says how to start an office.
TEST(Connection, AnEndpointThatNeverAnswersFailsWithinTheBound) {
  for (const auto& [as_pipe, hang_up] : {std::pair{true, false}, {false, false}, {false, true}}) {
    const MuteListener mute(as_pipe, hang_up);
    ASSERT_EQ(setenv("MARROWFEN_OFFICE", mute.description().c_str(), 1), 0);
    const auto start = std::chrono::steady_clock::now();
    try {
      open_host();
      ADD_FAILURE() << mute.description();
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr("LibreOffice に接続できませんでした"));
      EXPECT_THAT(e.description(), HasSubstr("--accept=" + mute.description() + ";urp;"));
    }
    // open_host's patience is 3 s; the rest is room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8))
        << mute.description();
  }
}

TEST(Connection, NonsenseDescriptionsFail) {
  for (const char* description : {"nonsense", "socket,host=localhost,port=notanumber"}) {
    EXPECT_THROW(office::Connection::open(description, std::chrono::milliseconds(300)), Error)
        << description;
  }
}

// The office stops answering while the program writes a cell: the write
// waits (nothing ends it) and is named as pending until the office goes on.
// Then the office is killed: every later call fails with the description of a
// lost office, and nothing hangs or crashes.
TEST(Connection, AnOfficeThatHangsOrGoesAwayIsReported) {
  // Started here and, whatever happens in the test, woken and stopped at its end.
  struct PrivateOffice {
    std::string pipe = "pipe,name=marrowfen-gone-" + std::to_string(getpid());
    std::string dir = std::string(MARROWFEN_TEST_WORK_DIR) + "/gone-office";
    std::string env = "MARROWFEN_OFFICE='" + pipe + "' MARROWFEN_OFFICE_DIR='" + dir +
                      "' MARROWFEN_BUILD='" MARROWFEN_BUILD_DIR "' ";
    int launcher = 0;

    bool start() {
      if (std::system((env + MARROWFEN_OFFICE_SCRIPT " start >/dev/null 2>&1").c_str()) != 0) {
        return false;
      }
      std::ifstream(dir + "/soffice.pid") >> launcher;
      return launcher > 0;
    }
    // The launcher and the office proper, its child.
    void signal(const char* name, int number) const {
      std::system(("pkill -" + std::string(name) + " -P " + std::to_string(launcher)).c_str());
      kill(launcher, number);
    }
    ~PrivateOffice() {
      if (launcher > 0) signal("CONT", SIGCONT);
      std::system((env + MARROWFEN_OFFICE_SCRIPT " stop >/dev/null 2>&1").c_str());
      // A killed office leaves its pipe's socket behind.
      std::filesystem::remove("/tmp/OSL_PIPE_" + std::to_string(getuid()) + "_" +
                              pipe.substr(pipe.find('=') + 1));
    }
  } office;
  ASSERT_TRUE(office.start());

  const auto connection = office::Connection::open(office.pipe, std::chrono::seconds(10));
  const auto model = office::new_workbook(connection->context());
  office::make_current(model);
  const auto book = UnoHost(connection).active_workbook();
  const auto sheet = book->sheet_at(1);
  sheet->set("A1", 1.0);

  office.signal("STOP", SIGSTOP);
  std::atomic<bool> written{false};
  std::thread writing([&] {
    try {
      sheet->set("G7", 2.0);
      written = true;
    } catch (const Error& e) {
      ADD_FAILURE() << e.what();
    }
  });
  // The office is stopped: the write waits until the test wakes it.
  std::optional<Pending> seen;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!seen && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (const auto now = pending_call(); now && now->waited > std::chrono::milliseconds(500)) {
      seen = now;
    }
  }
  EXPECT_FALSE(written);
  office.signal("CONT", SIGCONT);
  writing.join();
  ASSERT_TRUE(seen);
  EXPECT_THAT(seen->what, ::testing::StartsWith("シート「"));
  EXPECT_THAT(seen->what, ::testing::EndsWith("」のセル G7 への書き込み"));
  EXPECT_FALSE(pending_call());
  EXPECT_EQ(sheet->get("G7"), CellValue(2.0));

  office.signal("KILL", SIGKILL);
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      sheet->get("A1");
      ADD_FAILURE() << "the office is gone";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr("LibreOffice との接続が切れました"));
      EXPECT_THAT(e.description(), HasSubstr("A1"));
      EXPECT_TRUE(e.is_workbook_gone());
    }
  }
  EXPECT_FALSE(connection->answers());
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { book->run_macro("py何か"); }, [&] { book->identity(); },
           [&] { sheet->is_active(); }, [&] { UnoHost(connection).active_workbook(); }}) {
    try {
      call();
      ADD_FAILURE() << "the office is gone";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr("LibreOffice との接続が切れました"));
      EXPECT_TRUE(e.is_workbook_gone());
    }
  }
}

}  // namespace
}  // namespace marrowfen::testing
