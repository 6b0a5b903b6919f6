// Reading and writing one cell's value with the program's cell semantics:
// empty, number, text or date (a number whose format is a date).
#pragma once

#include <com/sun/star/table/XCell.hpp>

#include "base/cell.h"
#include "host/uno/document.h"

namespace marrowfen::office {

CellValue read_cell(const css::uno::Reference<css::table::XCell>& cell, Document& document);

// The empty text (and an empty value) blank the cell; a date-time is written as
// its serial and gets a date format unless the cell has one already.
void write_cell(const css::uno::Reference<css::table::XCell>& cell, const CellValue& value,
                Document& document);

}  // namespace marrowfen::office
