// What one cell holds, as read or written: empty, a number, text or a date-time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/dates.h"

namespace marrowfen {

class CellValue {
 public:
  CellValue() = default;  // empty
  CellValue(double number) : v_(number) {}
  CellValue(std::string text) : v_(std::move(text)) {}
  CellValue(const char* text) : v_(std::string(text)) {}
  CellValue(DateTime dt) : v_(dt) {}

  bool is_empty() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_number() const { return std::holds_alternative<double>(v_); }
  bool is_text() const { return std::holds_alternative<std::string>(v_); }
  bool is_date() const { return std::holds_alternative<DateTime>(v_); }

  double number() const { return std::get<double>(v_); }
  const std::string& text() const { return std::get<std::string>(v_); }
  const DateTime& date_time() const { return std::get<DateTime>(v_); }

  // A cell holds data unless it is empty: 0 and "" written as text both count
  // as data here; the host stores "" as a blank cell, which reads back empty.
  bool has_data() const { return !is_empty(); }

  // The cell holds the number 0 (a closed position's quantity). Text "0" does not.
  bool is_number_zero() const { return is_number() && number() == 0.0; }

  // For logs and descriptions: 12.5, "text", 2024-03-05 00:00:00, (空). Text
  // is cut to a readable excerpt (base/text.h).
  std::string to_display() const;

  bool operator==(const CellValue&) const = default;

 private:
  std::variant<std::monostate, double, std::string, DateTime> v_;
};

// Text that reads as a decimal number ("2024", "-1.5", " 3e2 "), or nothing.
// Infinity and NaN spellings are refused.
std::optional<double> parse_decimal(std::string_view text);

// The conversion every reader makes where a number is needed: a number as it is,
// text that reads as a decimal number parsed; empty, other text or a date fail
// with a description that names `where` (for example "損益管理!F7").
double to_number(const CellValue& value, std::string_view where);

}  // namespace marrowfen
