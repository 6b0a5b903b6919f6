#include "host/excel/excel_host.h"
#include "host/workbook.h"

namespace marrowfen {

std::unique_ptr<Host> open_host() { return excel::attach_excel(excel::AttachOptions{}); }

}  // namespace marrowfen
