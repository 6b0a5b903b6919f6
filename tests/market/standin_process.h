// Runs the service stand-in (tools/market_standin) for one test: writes its
// data file into a temporary directory, starts it on a free port and stops it
// again at the end.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace marrowfen::market::testing {

// A recorded reply under tests/market/fixtures.
std::string fixture_path(const std::string& name);
std::string read_fixture(const std::string& name);

// One request as the stand-in logged it (the format is in
// tools/standin_log.h).
struct Exchange {
  std::string request;  // "GET /v1/test/getcrumb"
  int connection = 0;
  double in_ms = 0;
  std::optional<double> out_ms;  // none when no reply was sent
  int status = 0;                // 0 when no reply was sent
  int in_flight = 0;             // at its arrival, itself included
};

// The most requests the stand-in held at once.
int most_in_flight(const std::vector<Exchange>& exchanges);

class StandIn {
 public:
  // `symbols` is the "symbols" object of the data file; `args` are extra
  // options such as {"--fail", "quote=429*1"}.
  explicit StandIn(const nlohmann::json& symbols, const std::vector<std::string>& args = {});
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& base() const { return base_; }
  // The request targets received so far ("GET /v1/test/getcrumb"), in the
  // order they arrived.
  std::vector<std::string> requests() const;
  // The same with their connections and times, in the order they arrived.
  std::vector<Exchange> exchanges() const;

 private:
  std::string dir_;
  std::string base_;
  int pid_ = -1;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

}  // namespace marrowfen::market::testing
