// Quote replies held back until something says so: for tests and benchmarks
// that must know that requests are on their way at a given moment, whatever
// the machine's speed (the relay resets connections while their replies are
// held, so that the reset is certain to meet them; or the replies wait until
// a number of requests are in at once, so that they certainly overlap).
//
//   --hold-after N --held FILE --release-when FILE
//   --hold-after N --release-when-held M
//
// Every quote reply after the first N is held just before it would go; each
// one held appends a line to --held. All of them go (and nothing more is
// held) once --release-when has a line, or once M are held.
//
// A symbol's "release_after": K in the data file makes each of its quote
// replies wait (up to its delay) until K other quote replies have gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

namespace standin {

struct HoldOptions {
  int after = -1;  // -1: hold nothing
  std::string held_path;
  std::string release_path;
  int release_when_held = 0;  // 0: when release_path has a line
};

class Hold {
 public:
  explicit Hold(HoldOptions options);

  // Before a reply to `endpoint` goes: returns at once, or once released.
  // Thread-safe.
  void before_reply(const std::string& endpoint);

  // After a reply to `endpoint` was logged as gone. Thread-safe.
  void gone(const std::string& endpoint);

  // Waits until `replies` quote replies have gone, or until `due`.
  void wait_for_replies(int replies, std::chrono::steady_clock::time_point due);

 private:
  void watch_release();
  void release();

  const HoldOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::ofstream held_file_;
  int seen_ = 0;  // quote replies about to go, so far
  int held_ = 0;
  int gone_ = 0;  // quote replies that went
  bool released_ = false;
};

}  // namespace standin
