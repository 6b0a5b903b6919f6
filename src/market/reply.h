// Turns a reply of the service into its JSON document, or into the failure the
// reply stands for: an error object of the service, an HTTP error, an HTML or
// text page where JSON was expected, or JSON that does not parse.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "market/http_transport.h"
#include "market/messages.h"

namespace marrowfen::market {

// `root` is the document's top-level key ("quoteSummary", "chart"); its
// "error" member, when not null, is the service's own account of a failure.
nlohmann::json json_reply(const HttpResponse& reply, std::string_view root, const Subject& subject);

// The member `key` of `parent` when `parent` is an object that has it, else
// nullptr. Every walk through a reply goes through this, so a document of an
// unexpected shape never throws from the JSON library.
const nlohmann::json* member(const nlohmann::json* parent, std::string_view key);

// The text of a string member, or "".
std::string text_member(const nlohmann::json* parent, std::string_view key);

}  // namespace marrowfen::market
