#include "dispatch/platform.h"
#include "host/excel/excel_host.h"

namespace marrowfen {

std::unique_ptr<Host> open_host() { return excel::attach_excel(excel::AttachOptions{}); }

}  // namespace marrowfen
