#include "standin_service.h"

#include <stdexcept>

namespace standin {
namespace {

using nlohmann::json;

constexpr std::string_view kQuotePrefix = "/v10/finance/quoteSummary/";
constexpr std::string_view kChartPrefix = "/v8/finance/chart/";

Reply json_reply(int status, const json& body) {
  Reply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

Reply error_reply(int status, const std::string& root, const std::string& code,
                  const std::string& description) {
  return json_reply(
      status,
      {{root, {{"result", nullptr}, {"error", {{"code", code}, {"description", description}}}}}});
}

Reply page(int status, const std::string& content_type, const std::string& body) {
  Reply reply;
  reply.status = status;
  reply.content_type = content_type;
  reply.body = body;
  return reply;
}

Reply html_page(int status) {
  return page(status, "text/html;charset=utf-8",
              "<!DOCTYPE html><html><head><title>" + std::to_string(status) +
                  "</title></head><body><h1>Will be right back...</h1></body></html>");
}

Reply too_many_requests() { return page(429, "text/plain;charset=utf-8", "Too Many Requests\r\n"); }

}  // namespace

std::string endpoint_of(const std::string& path) {
  if (path == "/") return "cookie";
  if (path == "/consent") return "consent";
  if (path == "/v1/test/getcrumb") return "crumb";
  if (path.starts_with(kQuotePrefix)) return "quote";
  if (path.starts_with(kChartPrefix)) return "chart";
  return "other";
}

namespace {

// The symbol of /prefix/{symbol}: exactly one more segment, decoded.
std::optional<std::string> symbol_in(const std::string& path, std::string_view prefix) {
  const std::string segment = path.substr(prefix.size());
  if (segment.empty() || segment.find('/') != std::string::npos) return std::nullopt;
  return percent_decode(segment, false);
}

std::string cookie_value(const std::string& header, const std::string& name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    const auto end = header.find(';', pos);
    std::string pair = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return "";
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto end = text.find(sep, pos);
    parts.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return parts;
}

json chart_from_bars(const std::string& symbol, const BarSeries& bars) {
  json meta = {{"currency", bars.currency},
               {"symbol", symbol},
               {"exchangeTimezoneName", bars.zone},
               {"dataGranularity", "1d"}};
  json result = {{"meta", meta}};
  if (bars.rows.empty()) {
    result["indicators"] = {{"quote", json::array({json::object()})}};
  } else {
    json stamps = json::array(), closes = json::array();
    for (const BarRow& row : bars.rows) {
      stamps.push_back(row.stamp);
      closes.push_back(row.close ? json(*row.close) : json(nullptr));
    }
    result["timestamp"] = stamps;
    result["indicators"] = {{"quote", json::array({{{"close", closes}}})}};
  }
  return {{"chart", {{"result", json::array({result})}, {"error", nullptr}}}};
}

}  // namespace

FailRule parse_fail_rule(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos) throw std::invalid_argument("--fail wants ENDPOINT=MODE: " + text);
  FailRule rule{text.substr(0, eq), text.substr(eq + 1), -1, {}};
  if (const auto star = rule.mode.find('*'); star != std::string::npos) {
    rule.remaining = std::stoi(rule.mode.substr(star + 1));
    rule.mode.erase(star);
  } else if (const auto at = rule.mode.find('@'); at != std::string::npos) {
    for (const std::string& n : split(rule.mode.substr(at + 1), ','))
      rule.which.insert(std::stoi(n));
    rule.mode.erase(at);
  }
  static const std::set<std::string> kModes{"429",  "429-html", "401",   "invalid-crumb",
                                            "html", "text",     "empty", "garbage",
                                            "cut",  "close",    "hang"};
  const bool status =
      !rule.mode.empty() && rule.mode.find_first_not_of("0123456789") == std::string::npos;
  if (!status && !kModes.count(rule.mode) && !rule.mode.starts_with("retry-after-")) {
    throw std::invalid_argument("unknown --fail mode: " + rule.mode);
  }
  return rule;
}

Service::Service(Data data, std::vector<FailRule> rules, std::string crumb)
    : data_(std::move(data)), rules_(std::move(rules)), crumb_base_(std::move(crumb)) {
  for (const auto& [symbol, spec] : data_) {
    if (spec.fail) parse_fail_rule("quote=" + *spec.fail);  // throws on an unknown mode
  }
}

std::string Service::current_crumb() const {
  return generation_ == 0 ? crumb_base_ : crumb_base_ + std::to_string(generation_);
}

Reply Service::handle(const Request& request) {
  std::lock_guard lock(mutex_);
  // Like the service: agents that do not look like a browser are turned away.
  const auto agent = request.headers.find("user-agent");
  if (agent == request.headers.end() || !agent->second.starts_with("Mozilla/5.0")) {
    return too_many_requests();
  }
  const std::string endpoint = endpoint_of(request.path);
  const int nth = ++requests_to_[endpoint];
  if (const FailRule* rule = take_rule(endpoint, nth)) return injected(rule->mode, endpoint);
  return route(request, endpoint);
}

const FailRule* Service::take_rule(const std::string& endpoint, int nth) {
  for (FailRule& rule : rules_) {
    if (rule.endpoint != endpoint && rule.endpoint != "any") continue;
    if (!rule.which.empty()) {
      if (rule.which.count(nth) > 0) return &rule;
      continue;
    }
    if (rule.remaining != 0) {
      if (rule.remaining > 0) --rule.remaining;
      return &rule;
    }
  }
  return nullptr;
}

Reply Service::injected(const std::string& mode, const std::string& endpoint) {
  if (mode == "429") return too_many_requests();
  if (mode == "429-html") return html_page(429);
  if (mode.starts_with("retry-after-")) {
    Reply reply = too_many_requests();
    reply.headers.emplace_back("Retry-After", mode.substr(12));
    return reply;
  }
  if (mode == "401") {
    ++generation_;
    return error_reply(401, "finance", "Unauthorized", "Invalid Crumb");
  }
  if (mode == "invalid-crumb") return error_reply(401, "finance", "Unauthorized", "Invalid Crumb");
  if (mode == "html") return html_page(200);
  if (mode == "text") return page(200, "text/plain", "Service temporarily unavailable");
  if (mode == "empty") return page(200, "application/json", "");
  if (mode == "garbage") {
    return page(200, "application/json", R"({"quoteSummary":{"result":[{"price":{"regularMar)");
  }
  Reply reply = json_reply(200, {{endpoint, {{"result", json::array()}, {"error", nullptr}}},
                                 {"padding", std::string(300, 'x')}});
  if (mode == "cut") reply.delivery = Delivery::kCutShort;
  if (mode == "close") reply.delivery = Delivery::kClose;
  if (mode == "hang") reply.delivery = Delivery::kHang;
  if (reply.delivery != Delivery::kNormal) return reply;
  return html_page(std::stoi(mode));
}

Reply Service::route(const Request& request, const std::string& endpoint) {
  if (endpoint == "cookie") return cookie();
  if (endpoint == "consent") return consent();
  if (endpoint == "crumb") return crumb(request);
  if (endpoint == "quote") return quote_summary(request);
  if (endpoint == "chart") return chart(request);
  return page(404, "text/plain", "Not Found");
}

Reply Service::cookie() {
  const std::string value = "d=AQABBstandin" + std::to_string(cookies_issued_.size()) + "&S=AQAA";
  cookies_issued_.insert(value);
  Reply reply = html_page(404);
  // The service's cookies, less Domain and Secure, which would keep ordinary
  // HTTP tools from sending them back to 127.0.0.1.
  reply.headers.emplace_back("Set-Cookie", "A3=" + value + "; Max-Age=31557600; Path=/; HttpOnly");
  reply.headers.emplace_back("Set-Cookie", "A1=" + value + "; Max-Age=31557600; Path=/");
  return reply;
}

// Outside the EU the service's consent page redirects at once, setting the
// same cookies as the cookie host.
Reply Service::consent() {
  Reply reply = cookie();
  reply.status = 302;
  reply.body.clear();
  reply.headers.emplace_back("Location", "/?guccounter=1");
  return reply;
}

bool Service::has_session_cookie(const Request& request) const {
  const auto header = request.headers.find("cookie");
  return header != request.headers.end() &&
         cookies_issued_.count(cookie_value(header->second, "A3")) > 0;
}

Reply Service::crumb(const Request& request) {
  if (!has_session_cookie(request))
    return error_reply(401, "finance", "Unauthorized", "Invalid Cookie");
  return page(200, "text/plain;charset=utf-8", current_crumb());
}

Reply Service::quote_summary(const Request& request) {
  const auto crumb = request.query.find("crumb");
  if (!has_session_cookie(request) || crumb == request.query.end() ||
      crumb->second != current_crumb()) {
    return error_reply(401, "finance", "Unauthorized", "Invalid Crumb");
  }
  const auto symbol = symbol_in(request.path, kQuotePrefix);
  const auto data = symbol ? data_.find(*symbol) : data_.end();
  if (data != data_.end()) {
    Reply reply = symbol_reply(request, data->second, *symbol);
    reply.delay_ms = data->second.delay_ms;
    reply.release_after = data->second.release_after;
    return reply;
  }
  return error_reply(404, "quoteSummary", "Not Found",
                     "Quote not found for symbol: " + symbol.value_or(""));
}

Reply Service::symbol_reply(const Request& request, const SymbolData& symbol_data,
                            const std::string& symbol) {
  if (symbol_data.fail) return injected(*symbol_data.fail, "quote");
  if (!symbol_data.modules) {
    return error_reply(404, "quoteSummary", "Not Found", "Quote not found for symbol: " + symbol);
  }
  const auto modules_param = request.query.count("modules") ? request.query.at("modules") : "";
  json result = json::object();
  for (const std::string& module : split(modules_param, ',')) {
    const auto it = symbol_data.modules->find(module);
    if (it != symbol_data.modules->end()) result[module] = *it;
  }
  if (result.empty()) {
    return error_reply(404, "quoteSummary", "Not Found",
                       "No fundamentals data found for any of the summaryTypes=" + modules_param);
  }
  return json_reply(200,
                    {{"quoteSummary", {{"result", json::array({result})}, {"error", nullptr}}}});
}

Reply Service::chart(const Request& request) {
  const auto symbol = symbol_in(request.path, kChartPrefix);
  const auto data = symbol ? data_.find(*symbol) : data_.end();
  if (data != data_.end() && data->second.chart_body)
    return json_reply(200, *data->second.chart_body);
  if (data != data_.end() && data->second.bars) {
    return json_reply(200, chart_from_bars(*symbol, *data->second.bars));
  }
  return error_reply(404, "chart", "Not Found", "No data found, symbol may be delisted");
}

}  // namespace standin
