// What the program was asked to do by its arguments: the usual run (no
// arguments; MY_NAME picks the sheet), the refresh of a named workbook file
// with nobody at the screen, or managing the daily schedules of such runs.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "schedule/schedule.h"

namespace marrowfen {

struct CommandLine {
  enum class Kind {
    kRun,            // no arguments
    kAnswered,       // --help, --version, or a wrong command line: `status` says which
    kWorkbook,       // --workbook PATH [--once]
    kSchedule,       // --schedule PATH [--at HH:MM]
    kUnschedule,     // --unschedule PATH
    kSchedules,      // --schedules
    kUnscheduleAll,  // --unschedule-all (the uninstaller's)
  };
  Kind kind = Kind::kRun;
  std::string workbook;
  DailyTime at;
  bool once = false;  // --workbook: one try, even after a failure that may pass
  int status = 0;
};

// The program's arguments (without the program's name). --version and --help
// write to `out` and are answered with 0; a wrong command line is refused on
// `err` with 2.
CommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                               std::ostream& err);

}  // namespace marrowfen
