#include "host/uno/cell_io.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/text/XText.hpp>

#include "host/uno/uno_guard.h"
#include "host/uno/uno_strings.h"

namespace marrowfen::office {
namespace {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

// A cell that already shows dates keeps its own format (the author's choice
// of how dates look); any other gets the locale's date format.
void give_date_format(const Reference<css::table::XCell>& cell, const DateTime& value,
                      Document& document) {
  Reference<css::beans::XPropertySet> properties(cell, UNO_QUERY_THROW);
  if (document.is_date_format(format_of(properties))) return;
  const bool with_time = value.time.count() != 0;
  properties->setPropertyValue("NumberFormat", css::uno::Any(document.date_format(with_time)));
}

void write_date(const Reference<css::table::XCell>& cell, const DateTime& value,
                Document& document) {
  cell->setValue(to_serial(value));
  give_date_format(cell, value, document);
}

// A data array's entry that stores what write_cell() would: a number; a date's
// serial (its format is given afterwards); a text, which the data array
// stores as it is (never as a number or a formula); the empty text for a blank,
// since an empty entry stores #N/A.
css::uno::Any entry_of(const CellValue& value) {
  if (value.is_number()) return css::uno::Any(value.number());
  if (value.is_date()) return css::uno::Any(to_serial(value.date_time()));
  if (value.is_text()) return css::uno::Any(to_ou(value.text()));
  return css::uno::Any(rtl::OUString());
}

}  // namespace

void require_shape(const DataArray& array, int rows, int cols) {
  bool fits = array.getLength() == rows;
  for (const auto& row : array) fits = fits && row.getLength() == cols;
  if (!fits) throw css::uno::RuntimeException("the data array does not have the range's size");
}

RawCell raw_cell_of(const css::uno::Any& entry) {
  RawCell raw;
  rtl::OUString text;
  if (entry >>= raw.number) {
    raw.kind = RawCell::kNumber;
  } else if (entry >>= text) {
    raw.kind = text.isEmpty() ? RawCell::kBlank : RawCell::kText;
    raw.text = to_utf8(text);
  } else {
    raw.kind = RawCell::kError;
  }
  return raw;
}

sal_Int32 format_of(const Reference<css::beans::XPropertySet>& properties) {
  sal_Int32 key = 0;
  properties->getPropertyValue("NumberFormat") >>= key;
  return key;
}

CellValue number_or_date(double value, sal_Int32 format, Document& document) {
  if (document.is_date_format(format)) return from_serial(value);
  return value;
}

std::string displayed_error(const Reference<css::table::XCell>& cell) {
  return to_utf8(Reference<css::text::XText>(cell, UNO_QUERY_THROW)->getString());
}

// A cell is a one-cell range: its data array holds its number, its text or
// its formula's result, as a block read sees it, so that both read alike.
CellValue read_cell(const Reference<css::table::XCell>& cell, Document& document) {
  const auto array = Reference<css::sheet::XCellRangeData>(cell, UNO_QUERY_THROW)->getDataArray();
  require_shape(array, 1, 1);
  const RawCell raw = raw_cell_of(array[0][0]);
  switch (raw.kind) {
    case RawCell::kNumber:
      return number_or_date(raw.number,
                            format_of(Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)),
                            document);
    case RawCell::kText:
      return raw.text;
    case RawCell::kBlank:
      // An empty cell and a formula whose result is "" look alike here.
      if (cell->getType() == css::table::CellContentType_EMPTY) return {};
      return std::string();
    case RawCell::kError:
      break;
  }
  return displayed_error(cell);
}

void write_cell(const Reference<css::table::XCell>& cell, const CellValue& value,
                Document& document) {
  if (value.is_number()) {
    cell->setValue(value.number());
  } else if (value.is_date()) {
    write_date(cell, value.date_time(), document);
  } else if (value.is_empty() || value.text().empty()) {
    // An empty formula clears the cell's content and leaves its format.
    cell->setFormula("");
  } else {
    // Input led by an apostrophe is always stored as the text after it, so
    // that "2024" or "=1" stay the text they are; one call, where the text
    // interface takes two.
    cell->setFormula("'" + to_ou(value.text()));
  }
}

void write_rows(const Reference<css::table::XCellRange>& range,
                const std::vector<std::vector<CellValue>>& rows, Document& document) {
  DataArray array(static_cast<sal_Int32>(rows.size()));
  auto* row = array.getArray();
  for (const std::vector<CellValue>& values : rows) {
    css::uno::Sequence<css::uno::Any> entries(static_cast<sal_Int32>(values.size()));
    auto* entry = entries.getArray();
    for (const CellValue& value : values) *entry++ = entry_of(value);
    *row++ = entries;
  }
  Reference<css::sheet::XCellRangeData>(range, UNO_QUERY_THROW)->setDataArray(array);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      const CellValue& value = rows[r][i];
      if (!value.is_date()) continue;
      give_date_format(
          present(range->getCellByPosition(static_cast<sal_Int32>(i), static_cast<sal_Int32>(r))),
          value.date_time(), document);
    }
  }
}

}  // namespace marrowfen::office
