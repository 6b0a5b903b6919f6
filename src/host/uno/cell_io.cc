#include "host/uno/cell_io.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/text/XText.hpp>

#include "host/uno/uno_strings.h"

namespace marrowfen::office {
namespace {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

// A text cell's input form is its text, with one apostrophe put in front where
// the text could be taken for something else ("'2024", "''quoted"). Reading it
// that way takes one remote call, where the text interface takes two.
std::string text_of(const Reference<css::table::XCell>& cell) {
  const rtl::OUString input = cell->getFormula();
  return to_utf8(input.startsWith("'") ? input.copy(1) : input);
}

// A formula's text result, which has no input form of its own.
std::string result_text_of(const Reference<css::table::XCell>& cell) {
  return to_utf8(Reference<css::text::XText>(cell, UNO_QUERY_THROW)->getString());
}

sal_Int32 format_of(const Reference<css::beans::XPropertySet>& properties) {
  sal_Int32 key = 0;
  properties->getPropertyValue("NumberFormat") >>= key;
  return key;
}

CellValue number_or_date(const Reference<css::table::XCell>& cell,
                         const Reference<css::beans::XPropertySet>& properties,
                         Document& document) {
  const double value = cell->getValue();
  if (document.is_date_format(format_of(properties))) return from_serial(value);
  return value;
}

// A formula reads as what it shows: its number (or date), its text, or for an
// error result the error's text (such as "#DIV/0!"), which no reader takes
// for a number.
CellValue formula_result(const Reference<css::table::XCell>& cell, Document& document) {
  Reference<css::beans::XPropertySet> properties(cell, UNO_QUERY_THROW);
  sal_Int32 result_type = 0;
  properties->getPropertyValue("FormulaResultType2") >>= result_type;
  if (result_type == css::sheet::FormulaResult::VALUE) {
    return number_or_date(cell, properties, document);
  }
  return result_text_of(cell);
}

void write_date(const Reference<css::table::XCell>& cell, const DateTime& value,
                Document& document) {
  cell->setValue(to_serial(value));
  // A cell that already shows dates keeps its own format (the author's choice
  // of how dates look); any other gets the locale's date format.
  Reference<css::beans::XPropertySet> properties(cell, UNO_QUERY_THROW);
  if (document.is_date_format(format_of(properties))) return;
  const bool with_time = value.time.count() != 0;
  properties->setPropertyValue("NumberFormat", css::uno::Any(document.date_format(with_time)));
}

}  // namespace

CellValue read_cell(const Reference<css::table::XCell>& cell, Document& document) {
  switch (cell->getType()) {
    case css::table::CellContentType_EMPTY:
      return {};
    case css::table::CellContentType_TEXT:
      return text_of(cell);
    case css::table::CellContentType_VALUE:
      return number_or_date(cell, Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW),
                            document);
    default:
      return formula_result(cell, document);
  }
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

}  // namespace marrowfen::office
