#include "market/endpoints.h"

#include <algorithm>

namespace marrowfen::market {
namespace {

// The modules that between them hold all seven fields of a quote record (see
// quote_summary.cc for which field comes from where).
constexpr std::string_view kQuoteModules = "price,summaryDetail,summaryProfile,quoteType";

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

}  // namespace

std::string percent_encode(std::string_view text) {
  const bool only_dots =
      !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    if (unreserved(c) && !only_dots) {
      out += c;
    } else {
      append_escaped(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

// The consent host answers outside the EU with a redirect that sets the
// same A1 and A3 cookies as the cookie host (docs/market.md, "The cookie
// host blocked").
Endpoints Endpoints::service() {
  return Endpoints{"https://fc.yahoo.com/", "https://query2.finance.yahoo.com",
                   "https://guce.yahoo.com/consent"};
}

Endpoints Endpoints::at(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return Endpoints{std::string(base) + "/", std::string(base), ""};
}

std::string Endpoints::crumb_url() const { return api_base + "/v1/test/getcrumb"; }

std::string Endpoints::quote_url(std::string_view symbol, std::string_view crumb) const {
  return api_base + "/v10/finance/quoteSummary/" + percent_encode(symbol) +
         "?modules=" + percent_encode(kQuoteModules) +
         "&formatted=false&crumb=" + percent_encode(crumb);
}

std::string Endpoints::chart_url(std::string_view symbol, std::string_view period,
                                 std::string_view interval) const {
  return api_base + "/v8/finance/chart/" + percent_encode(symbol) +
         "?range=" + percent_encode(period) + "&interval=" + percent_encode(interval);
}

}  // namespace marrowfen::market
