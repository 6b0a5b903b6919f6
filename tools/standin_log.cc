#include "standin_log.h"

#include <cstdio>

namespace standin {

RequestLog::RequestLog(const std::string& path) {
  if (!path.empty()) out_.open(path, std::ios::app);
}

double RequestLog::ms(Clock::time_point t) const {
  return std::chrono::duration<double, std::milli>(t - start_).count();
}

RequestLog::Arrival RequestLog::arrive() {
  std::lock_guard lock(mutex_);
  return {Clock::now(), ++in_flight_};
}

void RequestLog::answer(const Request& request, int connection, const Arrival& arrival,
                        const Reply* reply) {
  std::lock_guard lock(mutex_);
  --in_flight_;
  if (!out_.is_open()) return;
  char times[96];
  if (reply != nullptr) {
    std::snprintf(times, sizeof times, "in=%.3f out=%.3f status=%d", ms(arrival.at),
                  ms(Clock::now()), reply->status);
  } else {
    std::snprintf(times, sizeof times, "in=%.3f out=- status=-", ms(arrival.at));
  }
  out_ << request.method << ' ' << request.target << "\tconn=" << connection << ' ' << times
       << " inflight=" << arrival.in_flight << std::endl;
}

}  // namespace standin
