// Runs the service stand-in (tools/market_standin) for one test: writes its
// data file into a temporary directory, starts it on a free port and stops it
// again at the end; and the relay (tools/market_relay) that breaks
// connections between a client and it.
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

// A tool of the tests' own (a Linux program, also for the tests under wine)
// run for one test with a temporary directory of its own; stopped, and the
// directory removed, at the end.
class ToolProcess {
 public:
  ToolProcess();
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // A file in the directory, as the test opens it and as the tool names it.
  std::string here(const std::string& name) const;
  std::string there(const std::string& name) const;
  // Starts `program` with `args` and waits for its first line of output:
  // the base URL it prints ("listening on http://127.0.0.1:PORT"). Throws
  // when none comes.
  std::string start(const std::string& program, const std::vector<std::string>& args);

 private:
  std::string dir_;
  int pid_ = -1;
  bool started_ = false;
};

class StandIn {
 public:
  // `symbols` is the "symbols" object of the data file; `args` are extra
  // options such as {"--fail", "quote=429*1"}, where "{dir}" stands for the
  // stand-in's own directory (for the files of --hold-after).
  explicit StandIn(const nlohmann::json& symbols, const std::vector<std::string>& args = {});

  const std::string& base() const { return base_; }
  // The request targets received so far ("GET /v1/test/getcrumb"), in the
  // order they arrived.
  std::vector<std::string> requests() const;
  // The same with their connections and times, in the order they arrived.
  std::vector<Exchange> exchanges() const;
  // Its log (a line per reply) as another tool names it.
  std::string log_for_tools() const { return process_.there("requests.log"); }
  // A file of its directory as another tool names it.
  std::string file_for_tools(const std::string& name) const { return process_.there(name); }

  // Options that hold every quote reply after the first `after` back until
  // a relay made with relay_args_resetting_when_held() has reset the
  // connections: the reset is certain to meet `held` requests on their way.
  static std::vector<std::string> holding_args(int after);
  std::vector<std::string> relay_args_resetting_when_held(int held) const;

 private:
  ToolProcess process_;
  std::string base_;
};

// tools/market_relay between the client and a server on 127.0.0.1 (the
// stand-in, or the TLS front before it), breaking connections as `args`
// say (see the tool).
class Relay {
 public:
  // `target` is the server's base URL; the relay's base has its scheme.
  Relay(const std::string& target, const std::vector<std::string>& args);

  const std::string& base() const { return base_; }
  // Connections it has reset so far.
  int resets() const;

 private:
  ToolProcess process_;
  std::string base_;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

}  // namespace marrowfen::market::testing
