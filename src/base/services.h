// The platform parts a refresh or a history step works through, handed down
// from start-up so that the core never reaches for a platform itself.
#pragma once

namespace marrowfen {

class Host;
class MarketData;
class Clock;
class Progress;

struct Services {
  Host& host;
  MarketData& market;
  Clock& clock;
  Progress* progress = nullptr;  // where walks report how far they are; none in tests
};

}  // namespace marrowfen
