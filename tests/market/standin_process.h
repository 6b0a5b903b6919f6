// Runs the service stand-in (tools/market_standin) for one test: writes its
// data file into a temporary directory, starts it on a free port and stops it
// again at the end.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace marrowfen::market::testing {

// A recorded reply under tests/market/fixtures.
std::string fixture_path(const std::string& name);
std::string read_fixture(const std::string& name);

class StandIn {
 public:
  // `symbols` is the "symbols" object of the data file; `args` are extra
  // options such as {"--fail", "quote=429*1"}.
  explicit StandIn(const nlohmann::json& symbols, const std::vector<std::string>& args = {});
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& base() const { return base_; }
  // The request targets received so far ("GET /v1/test/getcrumb"), in order.
  std::vector<std::string> requests() const;

 private:
  std::string dir_;
  std::string base_;
  int pid_ = -1;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

}  // namespace marrowfen::market::testing
