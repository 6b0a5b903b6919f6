#include "market/reply.h"

#include <algorithm>
#include <cctype>

namespace marrowfen::market {
namespace {

using nlohmann::json;

bool is_success(int status) { return status >= 200 && status < 300; }

std::string_view skip_space(std::string_view body) {
  const auto first =
      std::find_if(body.begin(), body.end(), [](unsigned char c) { return !std::isspace(c); });
  return body.substr(static_cast<std::size_t>(first - body.begin()));
}

bool looks_like_html(const HttpResponse& reply, std::string_view start) {
  const auto type = reply.header("content-type").value_or("");
  return start.starts_with('<') || type.find("html") != std::string::npos;
}

// The reply's failure, passing when its status says the service may answer
// otherwise later (a 5xx, a 429, a session refused); a reply of the wrong
// shape, or an unknown symbol, will not change.
[[noreturn]] void fail_for(const HttpResponse& reply, const Subject& subject,
                           std::string_view reason) {
  if (may_pass(reply.status)) fail_passing(subject, reason);
  fail(subject, reason);
}

// A body that is not JSON: say what it is instead.
[[noreturn]] void fail_not_json(const HttpResponse& reply, const Subject& subject) {
  const std::string_view start = skip_space(reply.body);
  if (start.empty()) {
    fail_for(reply, subject,
             is_success(reply.status) ? reason_empty_reply(reply.status)
                                      : reason_http_status(reply.status));
  }
  if (looks_like_html(reply, start)) fail_for(reply, subject, reason_html_page(reply.status));
  if (start.starts_with('{') || start.starts_with('[')) {
    fail_for(reply, subject,
             is_success(reply.status) ? reason_broken_json() : reason_http_status(reply.status));
  }
  fail_for(reply, subject, reason_text_page(reply.status, start));
}

// The service's error object: under the endpoint's own key, or under
// "finance" (the shape of its authorisation failures).
const json* service_error(const json& doc, std::string_view root) {
  for (std::string_view key : {root, std::string_view("finance")}) {
    const json* error = member(member(&doc, key), "error");
    if (error != nullptr && error->is_object()) return error;
  }
  return nullptr;
}

}  // namespace

const json* member(const json* parent, std::string_view key) {
  if (parent == nullptr || !parent->is_object()) return nullptr;
  const auto it = parent->find(key);
  return it == parent->end() ? nullptr : &*it;
}

std::string text_member(const json* parent, std::string_view key) {
  const json* value = member(parent, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

json json_reply(const HttpResponse& reply, std::string_view root, const Subject& subject) {
  json doc = json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) fail_not_json(reply, subject);
  if (const json* error = service_error(doc, root)) {
    const std::string code = text_member(error, "code");
    const std::string description = text_member(error, "description");
    if (reply.status == 404 || code == "Not Found") {
      fail(subject, reason_not_found(code, description));
    }
    if (reply.status == 401) fail_for(reply, subject, reason_unauthorized(code, description));
    fail_for(reply, subject, reason_service_error(reply.status, code, description));
  }
  if (!is_success(reply.status)) fail_for(reply, subject, reason_http_status(reply.status));
  return doc;
}

}  // namespace marrowfen::market
