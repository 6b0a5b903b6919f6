// Daily refreshes of a workbook file with nobody at the screen: the system's
// own scheduler runs `marrowfen --workbook PATH` at the chosen time (a systemd
// user timer on Linux; on Windows, a task in the user's Task Scheduler folder
// \Marrowfen\ ). One schedule per workbook file: scheduling it again replaces
// the time. Scheduling writes no cell and never opens the workbook.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace marrowfen {

// How long the system's scheduler lets a scheduled run take before it stops
// it: a run that meets a failure that may pass tries again for up to 8 hours
// (filerun/try_schedule.h), and its last try has its own 10 minutes and the
// moment it is given to end. The limit only keeps a run that is stuck for
// good from holding the next day's start.
inline constexpr std::chrono::minutes kScheduledRunLimit{8 * 60 + 30};

struct DailyTime {
  int hour = 7;
  int minute = 30;
  bool operator==(const DailyTime&) const = default;
};

// "07:30" or "7:30" -> {7, 30}; fails (Error) on anything that is not a time
// of day.
DailyTime parse_daily_time(const std::string& text);
std::string format_daily_time(DailyTime time);  // "07:30"

struct Schedule {
  std::string workbook;  // the workbook file's full path, as the scheduled run is given it
  DailyTime at;
  std::string where;  // where the system keeps it, for the user: a unit's or a task's name
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs `program --workbook workbook` every day at `at` from now on,
  // `program` by its full path; a day missed while the computer was off runs
  // as soon as it can. Replaces the workbook's schedule when it has one.
  // Gives what was registered.
  virtual Schedule add(const std::string& program, const std::string& workbook, DailyTime at) = 0;
  // Removes the workbook's schedule; false when it had none.
  virtual bool remove(const std::string& workbook) = 0;
  virtual std::vector<Schedule> list() = 0;
  // Removes every schedule this program made, for the uninstaller: also those
  // that list() cannot read back (on Windows, every task in \Marrowfen\ and
  // the folder). Gives how many were removed.
  virtual int remove_all() = 0;
};

// The scheduler of this platform. Fails (Error, saying what to do) where the
// system's scheduler cannot be reached. Defined per platform. On Linux the
// user's service manager is asked for only by add, remove and remove_all
// (each refuses, changing nothing, where it is not running): list reads the
// unit files.
std::unique_ptr<Scheduler> open_scheduler();

// The full path of the running program, for the schedule to start.
std::string running_program_path();

}  // namespace marrowfen
