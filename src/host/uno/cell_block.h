// Reading a rectangle of cells in a few remote calls, whatever its size: the
// range's data array, then only what the array leaves open. Each value is
// what read_cell() gives for its cell (cell_io.h).
#pragma once

#include <com/sun/star/sheet/XSpreadsheet.hpp>

#include "host/uno/document.h"
#include "host/workbook.h"

namespace marrowfen::office {

// rows x cols cells from (row, col), 1-based, all inside the sheet.
CellBlock read_block(const css::uno::Reference<css::sheet::XSpreadsheet>& sheet, int row, int col,
                     int rows, int cols, Document& document);

}  // namespace marrowfen::office
