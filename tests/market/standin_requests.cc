// The stand-in and the relay over ToolProcess, and reading the stand-in's
// request log: the same on every platform.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "standin_process.h"

namespace marrowfen::market::testing {
namespace {

// "name=value" fields after the tab.
std::string field(const std::string& fields, const std::string& name) {
  std::istringstream in(fields);
  for (std::string word; in >> word;) {
    if (word.starts_with(name + "=")) return word.substr(name.size() + 1);
  }
  return "";
}

Exchange parse(const std::string& line) {
  Exchange e;
  const auto tab = line.find('\t');
  e.request = line.substr(0, tab);
  if (tab == std::string::npos) return e;
  const std::string fields = line.substr(tab + 1);
  e.connection = std::atoi(field(fields, "conn").c_str());
  e.in_ms = std::atof(field(fields, "in").c_str());
  if (const std::string out = field(fields, "out"); out != "-") e.out_ms = std::atof(out.c_str());
  e.status = std::atoi(field(fields, "status").c_str());
  e.in_flight = std::atoi(field(fields, "inflight").c_str());
  return e;
}

std::string base_in(const std::string& line, const std::string& tool) {
  const auto at = line.find("http://");
  if (at == std::string::npos) throw std::runtime_error(tool + " did not start: " + line);
  return line.substr(at);
}

// Built beside the stand-in.
std::string relay_program() {
  std::string path = MARKET_STANDIN;
  return path.substr(0, path.rfind('/') + 1) + "market_relay";
}

}  // namespace

int most_in_flight(const std::vector<Exchange>& exchanges) {
  int most = 0;
  for (const Exchange& e : exchanges) most = std::max(most, e.in_flight);
  return most;
}

StandIn::StandIn(const nlohmann::json& symbols, const std::vector<std::string>& args) {
  std::ofstream(process_.here("data.json")) << nlohmann::json{{"symbols", symbols}}.dump();
  std::vector<std::string> all{"--data", process_.there("data.json"), "--log",
                               process_.there("requests.log")};
  const std::string dir = process_.there("");
  for (std::string arg : args) {
    if (const auto at = arg.find("{dir}/"); at != std::string::npos) arg.replace(at, 6, dir);
    all.push_back(std::move(arg));
  }
  base_ = base_in(process_.start(MARKET_STANDIN, all), "the stand-in");
}

std::vector<std::string> StandIn::holding_args(int after) {
  return {"--hold-after",   std::to_string(after), "--held",
          "{dir}/held.log", "--release-when",      "{dir}/released.log"};
}

std::vector<std::string> StandIn::relay_args_resetting_when_held(int held) const {
  return {"--reset-when-held",        std::to_string(held), "--held",
          file_for_tools("held.log"), "--release",          file_for_tools("released.log")};
}

std::vector<Exchange> StandIn::exchanges() const {
  // Lines are written as replies go out; arrival order is the one asked for.
  std::ifstream in(process_.here("requests.log"));
  std::vector<Exchange> all;
  for (std::string line; std::getline(in, line);) all.push_back(parse(line));
  std::stable_sort(all.begin(), all.end(),
                   [](const Exchange& a, const Exchange& b) { return a.in_ms < b.in_ms; });
  return all;
}

std::vector<std::string> StandIn::requests() const {
  std::vector<std::string> lines;
  for (const Exchange& e : exchanges()) lines.push_back(e.request);
  return lines;
}

Relay::Relay(const std::string& target, const std::vector<std::string>& args) {
  std::vector<std::string> all{"--to", target.substr(target.rfind(':') + 1), "--log",
                               process_.there("resets.log")};
  all.insert(all.end(), args.begin(), args.end());
  const std::string plain = base_in(process_.start(relay_program(), all), "the relay");
  const std::string scheme = target.substr(0, target.find("://"));
  base_ = scheme + plain.substr(plain.find("://"));
}

int Relay::resets() const {
  std::ifstream in(process_.here("resets.log"));
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace marrowfen::market::testing
