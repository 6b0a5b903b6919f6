#include "standin_hold.h"

#include <thread>
#include <utility>

namespace standin {

Hold::Hold(HoldOptions options) : options_(std::move(options)) {
  if (options_.after < 0) {
    released_ = true;
    return;
  }
  if (!options_.held_path.empty()) held_file_.open(options_.held_path, std::ios::app);
  if (!options_.release_path.empty()) std::thread([this] { watch_release(); }).detach();
}

void Hold::watch_release() {
  for (;;) {
    std::ifstream in(options_.release_path);
    std::string line;
    if (std::getline(in, line)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  std::lock_guard lock(mutex_);
  release();
}

void Hold::release() {
  released_ = true;
  changed_.notify_all();
}

void Hold::before_reply(const std::string& endpoint) {
  if (endpoint != "quote") return;
  std::unique_lock lock(mutex_);
  if (!released_ && ++seen_ > options_.after) {
    ++held_;
    if (held_file_.is_open()) held_file_ << "held " << seen_ << std::endl;
    if (options_.release_when_held > 0 && held_ >= options_.release_when_held) release();
    changed_.wait(lock, [&] { return released_; });
  }
}

void Hold::gone(const std::string& endpoint) {
  if (endpoint != "quote") return;
  {
    std::lock_guard lock(mutex_);
    ++gone_;
  }
  changed_.notify_all();
}

void Hold::wait_for_replies(int replies, std::chrono::steady_clock::time_point due) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, due, [&] { return gone_ >= replies; });
}

}  // namespace standin
