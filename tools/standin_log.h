// The stand-in's request log: one line per request, written just before its
// reply goes out (so a client that has its reply always finds its line),
// saying which connection it came on, when it arrived and when it was
// answered, so that overlapping requests and the connections they share can
// be read off it:
//
//   GET /v1/test/getcrumb<TAB>conn=1 in=12.031 out=32.410 status=200 inflight=1
//
// Times are milliseconds since the stand-in started. "inflight" counts the
// requests that had arrived and were not yet answered when this one arrived,
// itself included. A request that got no reply (the connection was closed or
// left hanging) has "out=- status=-".
#pragma once

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>

#include "standin_http.h"

namespace standin {

class RequestLog {
 public:
  using Clock = std::chrono::steady_clock;

  // An empty path logs nothing (but still counts).
  explicit RequestLog(const std::string& path);

  struct Arrival {
    Clock::time_point at;
    int in_flight;  // this one included
  };
  Arrival arrive();
  // `reply` is null when none is sent.
  void answer(const Request& request, int connection, const Arrival& arrival, const Reply* reply);

 private:
  double ms(Clock::time_point t) const;

  const Clock::time_point start_ = Clock::now();
  std::mutex mutex_;
  std::ofstream out_;
  int in_flight_ = 0;
};

}  // namespace standin
