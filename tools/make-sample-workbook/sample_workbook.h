// The sample portfolio workbook: the seven sheets in the order the program
// expects, headers, positions with the formulas of a real workbook (row-2
// totals over the positions), both watch lists, some history, and the
// workbook's macros in Basic.
#pragma once

#include <memory>
#include <string_view>

#include "host/uno/connection.h"
#include "host/uno/office_documents.h"

namespace marrowfen::sample {

// The sample's own Basic module of the macros the program calls (macros.bas).
std::string_view default_macros();

// Lays the sample out in `model`, a new empty workbook. `positions` rows on
// the holdings and profit-and-loss sheets (the last one closed), and as many
// on each watch list. `macros` is the source of the module Standard.Module1.
void build(const std::shared_ptr<office::Connection>& connection, const office::ModelRef& model,
           int positions, std::string_view macros = default_macros());

}  // namespace marrowfen::sample
