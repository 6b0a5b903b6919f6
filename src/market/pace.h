// How many requests of one client may be on their way at once: the bound
// until the service refuses one for too many requests (HTTP 429), and from
// then on, for the rest of the client's life, one at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>

#include "market/cancel.h"

namespace marrowfen::market {

class Pace {
 public:
  explicit Pace(int bound) : capacity_(bound) {}

  // The service said 429: one request at a time from now on. Requests
  // already on their way finish; no other starts until they have.
  void refused();
  bool one_at_a_time() const;

 private:
  friend class Seat;
  void enter(const Turn& turn);  // throws Abandoned
  void leave();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int capacity_;
  int seated_ = 0;
  std::multiset<std::size_t> waiting_;  // the orders of those waiting for a seat
};

// The right to have one request on its way, for as long as it lives. Waits
// for a free seat, earlier orders first; throws Abandoned when the turn is
// cancelled meanwhile.
class Seat {
 public:
  Seat(Pace& pace, const Turn& turn) : pace_(pace) { pace_.enter(turn); }
  ~Seat() { pace_.leave(); }
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;

 private:
  Pace& pace_;
};

}  // namespace marrowfen::market
