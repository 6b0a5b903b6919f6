// Cell values to and from what Range.Value carries.
#pragma once

#include <string_view>

#include "base/cell.h"
#include "host/excel/variant.h"

namespace marrowfen::excel {

// Empty, numbers of any numeric type (currency-formatted cells come as VT_CY),
// text, dates; an error cell reads as its text such as "#N/A", and TRUE/FALSE
// as text. `where` names the cell in the description of anything else.
CellValue to_cell(const Variant& v, std::string_view where);

// "" becomes Empty, which blanks the cell; a DateTime becomes VT_DATE, which the
// application stores as a date serial with a date format.
Variant to_variant(const CellValue& value);

}  // namespace marrowfen::excel
