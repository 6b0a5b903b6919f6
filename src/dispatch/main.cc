// marrowfen: refreshes the active portfolio workbook. It takes no arguments;
// MY_NAME picks the sheet (see README).
#include <cstdio>
#include <exception>
#include <memory>

#include "base/clock.h"
#include "dispatch/startup.h"
#include "host/workbook.h"
#include "market/market_data.h"
#include "ui/ui.h"

int main(int argc, char** argv) {
  using namespace marrowfen;
  try {
    auto ui = open_ui(argc, argv);
    auto market = open_market();
    std::unique_ptr<Host> host;
    RunContext parts{[&]() -> Host& {
                       if (!host) host = open_host();
                       return *host;
                     },
                     *market, system_clock(), process_environment(), *ui};
    run_program(parts);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "marrowfen: %s\n", e.what());
    return 1;
  }
}
