// The stand-in's answers: the service's session (cookie, crumb), quoteSummary
// and chart endpoints with their error shapes, and the failures it is told to
// inject.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standin_data.h"
#include "standin_http.h"

namespace standin {

// "--fail ENDPOINT=MODE[*COUNT]": the next COUNT requests (all, without a
// count) to ENDPOINT (cookie, consent, crumb, quote, chart or any) get MODE
// instead of their answer; "--fail ENDPOINT=MODE@N,M,...": the N-th, M-th,
// ... request to ENDPOINT (counted from 1, whatever answered the others).
// Modes: 429, 429-html, retry-after-N, 401 (also ends every session),
// invalid-crumb (401 "Invalid Crumb" for a crumb that is right: the session
// stays), a status such as 500 or 503 (an HTML page), html, text, empty,
// garbage (truncated JSON), cut (connection closed mid-body), close (closed
// without a reply), hang (no reply ever).
struct FailRule {
  std::string endpoint;
  std::string mode;
  int remaining = -1;   // -1: every time
  std::set<int> which;  // the requests it is for, when chosen so
};

// Throws std::invalid_argument on a malformed rule.
FailRule parse_fail_rule(const std::string& text);

// "cookie", "consent", "crumb", "quote", "chart" or "other", by the path.
std::string endpoint_of(const std::string& path);

class Service {
 public:
  Service(Data data, std::vector<FailRule> rules, std::string crumb);

  // Safe to call from several connections at once.
  Reply handle(const Request& request);

 private:
  Reply route(const Request& request, const std::string& endpoint);
  Reply cookie();
  Reply consent();
  Reply crumb(const Request& request);
  Reply quote_summary(const Request& request);
  Reply symbol_reply(const Request& request, const SymbolData& symbol_data,
                     const std::string& symbol);
  Reply chart(const Request& request);
  std::string current_crumb() const;
  bool has_session_cookie(const Request& request) const;
  const FailRule* take_rule(const std::string& endpoint, int nth);
  Reply injected(const std::string& mode, const std::string& endpoint);

  std::mutex mutex_;
  Data data_;
  std::vector<FailRule> rules_;
  std::string crumb_base_;
  int generation_ = 0;  // bumped when sessions end, which changes the crumb
  std::set<std::string> cookies_issued_;
  std::map<std::string, int> requests_to_;  // by endpoint, so far
};

}  // namespace standin
