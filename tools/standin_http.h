// The small piece of HTTP/1.1 the stand-in speaks: GET requests in, replies
// with a length out, connections kept alive.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

struct Request {
  std::string method;
  std::string target;                          // as sent: path and query, still percent-encoded
  std::string path;                            // the target up to '?', still percent-encoded
  std::map<std::string, std::string> query;    // decoded
  std::map<std::string, std::string> headers;  // names in lower case
};

// What the connection does instead of (or on top of) an ordinary reply.
enum class Delivery {
  kNormal,
  kCutShort,  // announce the full length, send half, then close
  kClose,     // close without a reply
  kHang,      // never reply; wait until the client gives up
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json;charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Delivery delivery = Delivery::kNormal;
  int delay_ms = 0;       // on top of the stand-in's latency
  int release_after = 0;  // goes once this many other quote replies went (or after the delay)
};

// In a query '+' stands for a space; in a path it is itself.
std::string percent_decode(std::string_view text, bool plus_is_space);

// Parses a request head (up to and without the blank line); false when it is
// not one.
bool parse_request(std::string_view head, Request& request);

// The reply as bytes on the wire (for kCutShort, only what is really sent).
std::string serialize(const Reply& reply);

}  // namespace standin
