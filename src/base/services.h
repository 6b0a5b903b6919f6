// The platform parts a refresh or a history step works through, handed down
// from start-up so that the core never reaches for a platform itself.
#pragma once

namespace marrowfen {

class Host;
class MarketData;
class Clock;

struct Services {
  Host& host;
  MarketData& market;
  Clock& clock;
};

}  // namespace marrowfen
