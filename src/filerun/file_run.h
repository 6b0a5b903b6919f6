// A refresh of a named workbook file with nobody at the screen (--workbook):
// the same full refresh as MY_NAME=all, on the file opened for it or found
// open in the user's application, saved only when the run reached its end,
// and told in lines and an exit status instead of boxes. A try that fails in
// a way that may pass is followed by another (try_schedule.h), each from
// scratch: nothing is held between them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "guard/run_guard.h"

namespace marrowfen {

class Clock;
class MarketData;
class WorkbookFile;

// A whole try of a file run, the office's start and the save included, ends
// by this: a refresh of a large workbook on a slow network takes a minute or
// two.
inline constexpr std::chrono::minutes kFileRunLimit{10};

// Exit statuses: 0 refreshed and saved (kRefreshed), 1 failed or refused,
// 3 refreshed a workbook open in the user's application with changes of the
// user's that are not saved, so it was left open and unsaved.
inline constexpr int kRefreshed = 0;
inline constexpr int kFailed = 1;
inline constexpr int kRefreshedNotSaved = 3;

struct FileRunParts {
  std::string path;  // as given; made absolute before use
  // A quote client of its own for each try: a try's connections and session
  // do not outlive it (the network may have changed by the next), and one
  // given up at the limit is not used again.
  std::function<std::unique_ptr<MarketData>()> market;
  // The local clock for the snapshots and the span of the tries; the wall
  // clock for the waits between them.
  Clock& clock;
  // open_workbook_file (host/workbook.h).
  std::function<std::unique_ptr<WorkbookFile>(const std::string& path,
                                              std::chrono::steady_clock::time_point deadline)>
      open;
  std::function<std::unique_ptr<RunGuard>(std::string_view identity)> guard;
  std::function<std::unique_ptr<RunGuard>(std::string_view application)> application_guard;
  std::function<void(std::chrono::milliseconds)> pause;
  // The rate lookup (dispatch/rate.h) through the try's client; its failure
  // is told in the outcome and the run goes on without the rate.
  std::function<double(MarketData&)> rate;
  std::chrono::milliseconds limit = kFileRunLimit;
  // One try only (--once), whatever the failure.
  bool once = false;
  // Told, as it happens, of each failed try that will be followed by another:
  // one line (Japanese, without the program's name) saying what failed and
  // when the next try is.
  std::function<void(const std::string& line)> tell;
};

struct FileRunOutcome {
  int status = kFailed;
  // What happened, one line for standard error (Japanese), without the
  // program's name.
  std::string line;
  // A failure that a later try may not meet (Error::passing).
  bool may_pass = false;
};

// Runs the refresh, trying again after a failure that may pass for as long as
// the schedule allows. Never throws: every failure is an outcome, the last
// try's. By the time it returns, whatever the run opened is closed (without
// saving when it failed).
FileRunOutcome run_workbook_file(FileRunParts& parts);

}  // namespace marrowfen
