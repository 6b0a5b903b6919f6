// Reading the stand-in's request log, the same on every platform.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace

int most_in_flight(const std::vector<Exchange>& exchanges) {
  int most = 0;
  for (const Exchange& e : exchanges) most = std::max(most, e.in_flight);
  return most;
}

std::vector<Exchange> StandIn::exchanges() const {
  // Lines are written as replies go out; arrival order is the one asked for.
  std::ifstream in(std::filesystem::path(dir_) / "requests.log");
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

}  // namespace marrowfen::market::testing
