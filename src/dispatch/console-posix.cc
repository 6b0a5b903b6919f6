#include "dispatch/console.h"

namespace marrowfen {

// A program started from a desktop launcher has its output in the session's
// log, where a user who asked for --help can still find it.
bool console_attached() { return true; }

}  // namespace marrowfen
