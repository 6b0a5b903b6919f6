#include "host/uno/basic_source.h"

#include <array>

namespace marrowfen::office {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next blank-separated word of `line`, taken off its front. A name ends at
// "(" too, as in "Sub Foo()".
std::string_view next_word(std::string_view& line) {
  size_t start = 0;
  while (start < line.size() && is_space(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !is_space(line[end]) && line[end] != '(') ++end;
  const std::string_view word = line.substr(start, end - start);
  line.remove_prefix(end);
  return word;
}

bool line_declares(std::string_view line, std::string_view name) {
  constexpr std::array<std::string_view, 3> kScopes = {"public", "private", "static"};
  std::string_view word = next_word(line);
  for (const auto scope : kScopes) {
    if (same_word(word, scope)) {
      word = next_word(line);
      break;
    }
  }
  if (!same_word(word, "sub") && !same_word(word, "function")) return false;
  return same_word(next_word(line), name);
}

}  // namespace

bool declares_procedure(std::string_view source, std::string_view name) {
  while (!source.empty()) {
    const size_t end = source.find('\n');
    const std::string_view line = source.substr(0, end);
    if (line_declares(line, name)) return true;
    if (end == std::string_view::npos) break;
    source.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace marrowfen::office
