// The program's host on Linux: LibreOffice Calc, reached at MARROWFEN_OFFICE.
#include <cstdlib>

#include "host/uno/connection.h"
#include "host/uno/uno_host.h"
#include "host/workbook.h"

namespace marrowfen {

// Long enough for an office that is still starting to open its pipe, short
// enough that a user without one is told so at once.
constexpr std::chrono::seconds kPatience{3};

std::unique_ptr<Host> open_host() {
  const char* configured = std::getenv("MARROWFEN_OFFICE");
  const std::string_view description = (configured != nullptr && *configured != '\0')
                                           ? std::string_view(configured)
                                           : office::kDefaultConnection;
  return std::make_unique<UnoHost>(office::Connection::open(description, kPatience));
}

}  // namespace marrowfen
