#include "suites.h"

#include <map>
#include <string>

namespace marrowfen::test {
namespace {

std::map<std::string, SuiteFactory>& suites() {
  static std::map<std::string, SuiteFactory> all;
  return all;
}

}  // namespace

bool register_suite(const char* name, SuiteFactory make) {
  suites()[name] = std::move(make);
  return true;
}

std::unique_ptr<QObject> make_suite(const char* name) {
  auto found = suites().find(name);
  return found == suites().end() ? nullptr : found->second();
}

}  // namespace marrowfen::test
