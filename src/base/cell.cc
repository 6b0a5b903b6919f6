#include "base/cell.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "base/text.h"

namespace marrowfen {

std::string CellValue::to_display() const {
  if (is_empty()) return "(空)";
  if (is_text()) {
    // Appended piece by piece: GCC 12 warns (-Wrestrict) about "\"" + std::string.
    std::string quoted(1, '"');
    quoted.append(excerpt(text())).push_back('"');
    return quoted;
  }
  if (is_date()) return format_date_time(date_time());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", number());
  return buf;
}

std::optional<double> parse_decimal(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // from_chars takes "inf" and "nan" too; a decimal number starts with a digit,
  // a point or a minus sign followed by one of those.
  const char first = text.front() == '-' && text.size() > 1 ? text[1] : text.front();
  if (!(first >= '0' && first <= '9') && first != '.') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

double to_number(const CellValue& value, std::string_view where) {
  const std::string at(where);
  if (value.is_number()) {
    if (!std::isfinite(value.number())) throw Error("セル " + at + " の値が数値ではありません");
    return value.number();
  }
  if (value.is_text()) {
    if (auto parsed = parse_decimal(value.text())) return *parsed;
    throw Error("セル " + at + " の値 " + value.to_display() + " は数値ではありません");
  }
  if (value.is_empty()) throw Error("セル " + at + " が空です（数値が必要です）");
  throw Error("セル " + at + " に日付 " + value.to_display() + " があります（数値が必要です）");
}

}  // namespace marrowfen
