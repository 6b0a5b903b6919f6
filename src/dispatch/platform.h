// The real parts the program is wired to. Each is defined by the library of its
// platform (host/uno or host/excel, market, ui), picked by CMake.
#pragma once

#include <memory>

#include "host/workbook.h"
#include "market/market_data.h"
#include "ui/ui.h"

namespace marrowfen {

// Connects to the running spreadsheet application; fails with a description
// that says how to start one.
std::unique_ptr<Host> open_host();
// The quote service client (MARROWFEN_MARKET_URL redirects it to a stand-in).
std::unique_ptr<MarketData> open_market();
// The toolkit's windows; argc/argv are the toolkit's own.
std::unique_ptr<Ui> open_ui(int& argc, char** argv);

}  // namespace marrowfen
