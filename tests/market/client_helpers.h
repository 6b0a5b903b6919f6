// Shared by the client's tests: a client on the stand-in that records its
// waits instead of sleeping, and matchers for failures.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "market/service_client.h"

namespace marrowfen::market::testing {

struct RecordingClient {
  explicit RecordingClient(const std::string& base, TransportLimits limits = {},
                           int in_flight = ClientSettings{}.in_flight)
      : client(Endpoints::at(base), settings(limits, in_flight)) {}

  ClientSettings settings(TransportLimits limits, int in_flight) {
    ClientSettings s;
    s.limits = limits;
    s.sleep = [this](std::chrono::milliseconds wait) {
      std::lock_guard lock(mutex);
      waits.push_back(wait.count());
    };
    s.in_flight = in_flight;
    return s;
  }

  std::mutex mutex;         // a stream waits on its own threads
  std::vector<long> waits;  // in milliseconds
  ServiceClient client;
};

// The description of the Error that `action` throws, or "(no error)".
template <typename Action>
std::string error_of(Action&& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.description();
  }
  return "(no error)";
}

}  // namespace marrowfen::market::testing
