#include "sheet_writer.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>

#include "host/uno/cell_io.h"
#include "host/uno/uno_strings.h"
#include "host/workbook.h"

namespace marrowfen::sample {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

std::string at(int row, int col) { return format_address(row, col); }

SheetWriter::SheetWriter(std::shared_ptr<office::Document> document,
                         Reference<css::sheet::XSpreadsheet> sheet)
    : document_(std::move(document)), sheet_(std::move(sheet)) {}

void SheetWriter::put(int row, int col, const CellValue& value) {
  office::write_cell(sheet_->getCellByPosition(col - 1, row - 1), value, *document_);
}

void SheetWriter::put(const char* address, const CellValue& value) {
  const auto a = parse_address(address);
  put(a.row, a.col, value);
}

void SheetWriter::row(int row, int first_col, std::initializer_list<CellValue> values) {
  int col = first_col;
  for (const auto& value : values) {
    if (!value.is_empty()) put(row, col, value);
    ++col;
  }
}

void SheetWriter::formula(int row, int col, const std::string& text) {
  sheet_->getCellByPosition(col - 1, row - 1)->setFormula(office::to_ou(text));
}

void SheetWriter::format(int col, int first, int last, const char* pattern) {
  Reference<css::util::XNumberFormatsSupplier> supplier(document_->spreadsheet(), UNO_QUERY_THROW);
  const auto formats = supplier->getNumberFormats();
  const css::lang::Locale locale;
  const auto code = rtl::OUString::createFromAscii(pattern);
  sal_Int32 key = formats->queryKey(code, locale, false);
  if (key < 0) key = formats->addNew(code, locale);
  Reference<css::beans::XPropertySet> range(
      sheet_->getCellRangeByPosition(col - 1, first - 1, col - 1, last - 1), UNO_QUERY_THROW);
  range->setPropertyValue("NumberFormat", css::uno::Any(key));
}

void SheetWriter::width(int col, int hundredths_of_mm) {
  Reference<css::table::XColumnRowRange> range(sheet_, UNO_QUERY_THROW);
  Reference<css::beans::XPropertySet> column(range->getColumns()->getByIndex(col - 1),
                                             UNO_QUERY_THROW);
  column->setPropertyValue("Width", css::uno::Any(static_cast<sal_Int32>(hundredths_of_mm)));
}

}  // namespace marrowfen::sample
