// libFuzzer target for the reading of replies: any body, under any of the
// statuses that matter, must end in a result or in marrowfen::Error; never a
// crash, a hang or another exception. Built and run by scripts/fuzz-market.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "market/chart.h"
#include "market/quote_summary.h"
#include "market/reply.h"

namespace {

using namespace marrowfen::market;

void read_as_quote(const HttpResponse& reply) {
  const Subject subject{"FUZZ", Fetching::kQuote};
  try {
    quote_record_from(json_reply(reply, "quoteSummary", subject), subject);
  } catch (const marrowfen::Error&) {
  }
}

void read_as_bars(const HttpResponse& reply) {
  const Subject subject{"FUZZ", Fetching::kBars};
  try {
    bars_from(json_reply(reply, "chart", subject), subject);
  } catch (const marrowfen::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (int status : {200, 404}) {
    const HttpResponse reply{status, {{"content-type", "application/json"}}, body};
    read_as_quote(reply);
    read_as_bars(reply);
  }
  return 0;
}
