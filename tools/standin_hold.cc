#include "standin_hold.h"

#include <chrono>
#include <thread>
#include <utility>

namespace standin {

Hold::Hold(HoldOptions options) : options_(std::move(options)) {
  if (options_.after < 0) {
    released_ = true;
    return;
  }
  held_.open(options_.held_path, std::ios::app);
  std::thread([this] { watch_release(); }).detach();
}

void Hold::watch_release() {
  for (;;) {
    std::ifstream in(options_.release_path);
    std::string line;
    if (std::getline(in, line)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_changed_.notify_all();
}

void Hold::before_reply(const std::string& endpoint) {
  if (endpoint != "quote") return;
  std::unique_lock lock(mutex_);
  if (released_ || ++replies_ <= options_.after) return;
  held_ << "held " << replies_ << std::endl;
  released_changed_.wait(lock, [&] { return released_; });
}

}  // namespace standin
