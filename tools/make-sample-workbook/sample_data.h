// The sample's positions, watch lists and history, as a workbook author
// would have typed them in.
#pragma once

#include <string>
#include <vector>

#include "base/dates.h"

namespace marrowfen::sample {

struct Position {
  const char* currency;  // "USD" or "JPY"
  const char* ticker;
  const char* name;
  Date acquired;
  double cost;      // per share, in the position's currency
  double quantity;  // 0: a closed position
  double price;     // last price the sheet shows
  double yield;     // dividend yield as a fraction
  const char* sector;
  const char* note;
};

struct Watch {
  const char* ticker;
  const char* name;
  double price;
  double target;
};

// `count` positions: the open ones repeated as needed, one closed one last.
std::vector<Position> positions(int count);
std::vector<Watch> buy_watch(int count);
std::vector<Watch> sell_watch(int count);

// Every ticker that a refresh of the sample asks the quote service for: a
// stand-in of the service needs a record for each.
std::vector<std::string> quoted_symbols();

}  // namespace marrowfen::sample
