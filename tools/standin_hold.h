// Quote replies held back until something outside the stand-in says so: for
// tests and benchmarks that must know that requests are on their way at a
// given moment (the relay resets connections while the replies are held, so
// that the reset is certain to meet them), whatever the machine's speed.
//
//   --hold-after N --held FILE --release-when FILE
//
// Every quote reply after the first N is held just before it would go; each
// one held appends a line to --held. All of them go (and nothing more is
// held) once --release-when has a line.
#pragma once

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

namespace standin {

struct HoldOptions {
  int after = -1;  // -1: hold nothing
  std::string held_path;
  std::string release_path;
};

class Hold {
 public:
  explicit Hold(HoldOptions options);

  // Before a reply to `endpoint` goes: returns at once, or once released.
  // Thread-safe.
  void before_reply(const std::string& endpoint);

 private:
  void watch_release();

  const HoldOptions options_;
  std::mutex mutex_;
  std::condition_variable released_changed_;
  std::ofstream held_;
  int replies_ = 0;
  bool released_ = false;
};

}  // namespace standin
