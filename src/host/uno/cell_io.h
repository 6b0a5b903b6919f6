// Reading and writing one cell's value with the program's cell semantics:
// empty, number, text or date (a number whose format is a date).
//
// Reads go through the cell's data array, as block reads (cell_block.h) do:
// it gives a number, a text, or a formula's result in one call, with the
// text exactly as stored (a cell's input form would put an apostrophe in
// front of some texts, and not always). What the data array leaves open is
// settled per kind: a number is a date when its format is one; an empty text
// is an empty cell or a formula whose result is ""; an error result is read
// as the text the cell shows ("#DIV/0!").
#pragma once

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/uno/Any.hxx>
#include <com/sun/star/uno/Sequence.hxx>
#include <string>
#include <vector>

#include "base/cell.h"
#include "host/uno/document.h"

namespace marrowfen::office {

// One entry of a data array, before formats and emptiness are known.
struct RawCell {
  enum Kind { kNumber, kText, kBlank, kError } kind = kBlank;
  double number = 0;
  std::string text;
};
RawCell raw_cell_of(const css::uno::Any& entry);

using DataArray = css::uno::Sequence<css::uno::Sequence<css::uno::Any>>;
// Fails (RuntimeException) unless the data array has `rows` rows of `cols`
// entries each: what a range of a closed document may answer is not to be
// read past its end.
void require_shape(const DataArray& array, int rows, int cols);

CellValue number_or_date(double value, sal_Int32 format, Document& document);
// The number format key of a cell or range (its "NumberFormat").
sal_Int32 format_of(const css::uno::Reference<css::beans::XPropertySet>& properties);
// The text a cell shows, for formulas with an error result.
std::string displayed_error(const css::uno::Reference<css::table::XCell>& cell);

CellValue read_cell(const css::uno::Reference<css::table::XCell>& cell, Document& document);

// The empty text (and an empty value) blank the cell; a date-time is written as
// its serial and gets a date format unless the cell has one already.
void write_cell(const css::uno::Reference<css::table::XCell>& cell, const CellValue& value,
                Document& document);

// `rows` into the cells of `range`, a range of as many rows and cells, in one
// call, leaving each cell as write_cell() would; a date costs a call or two
// more, for its format.
void write_rows(const css::uno::Reference<css::table::XCellRange>& range,
                const std::vector<std::vector<CellValue>>& rows, Document& document);

}  // namespace marrowfen::office
