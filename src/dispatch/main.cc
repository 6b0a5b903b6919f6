// marrowfen: refreshes the active portfolio workbook (MY_NAME picks the sheet),
// or a named workbook file with nobody at the screen, and manages the daily
// schedules of such runs (see README and --help).
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "dispatch/command_line.h"
#include "dispatch/console.h"
#include "dispatch/rate.h"
#include "dispatch/schedule_commands.h"
#include "dispatch/startup.h"
#include "filerun/file_run.h"
#include "guard/run_guard.h"
#include "host/workbook.h"
#include "market/market_data.h"
#include "schedule/schedule.h"
#include "ui/ui.h"

namespace {

using namespace marrowfen;

void pause_for(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

// What the program has to say where it was asked: a terminal, a console or a
// redirected output; a program started without one (a Windows program from
// Explorer) shows the text in a box instead.
int answer(int argc, char** argv, int status, const std::string& out, const std::string& err) {
  const Stream stream = out.empty() ? Stream::kErr : Stream::kOut;
  const std::string& text = out.empty() ? err : out;
  if (can_write(stream)) {
    write_text(stream, text);
    return status;
  }
  try {
    auto ui = open_ui(argc, argv);
    if (status == 0) {
      ui->info_box(text);
    } else {
      ui->error_box(text);
    }
  } catch (const std::exception&) {
    // Nobody to tell: the status says it.
  }
  return status;
}

// A failure of a run with nobody at the screen, for whoever comes back to the
// desktop; where there is none (no display), the line on standard error and
// the status are all.
void show_failure(int argc, char** argv, const std::string& line) {
  try {
    open_ui(argc, argv)->error_box(line);
  } catch (const std::exception&) {
  }
}

int run_file(int argc, char** argv, const CommandLine& command) {
  const auto tell = [](const std::string& line) {
    if (can_write(Stream::kErr)) write_text(Stream::kErr, "marrowfen: " + line + "\n");
  };
  FileRunParts parts{command.workbook,
                     [] { return open_market(); },
                     system_clock(),
                     open_workbook_file,
                     take_run_guard,
                     take_application_guard,
                     pause_for,
                     [](MarketData& market) { return lookup_rate(system_clock(), market); },
                     kFileRunLimit,
                     command.once,
                     tell};
  const FileRunOutcome outcome = run_workbook_file(parts);
  tell(outcome.line);
  // Only after the last try: whoever comes back to the desktop meets one box.
  if (outcome.status == kFailed) show_failure(argc, argv, outcome.line);
  return outcome.status;
}

int run_schedules(int argc, char** argv, const CommandLine& command) {
  std::ostringstream out, err;
  int status = 1;
  try {
    auto scheduler = open_scheduler();
    status = run_schedule_command(command, *scheduler, running_program_path(), out, err);
  } catch (const std::exception& e) {
    err << "marrowfen: " << e.what() << "\n";
  }
  // The uninstaller's own removal shows no box: its status is all it needs.
  if (command.kind == CommandLine::Kind::kUnscheduleAll) {
    if (can_write(Stream::kOut)) write_text(Stream::kOut, out.str());
    if (can_write(Stream::kErr)) write_text(Stream::kErr, err.str());
    return status;
  }
  if (!out.str().empty()) answer(argc, argv, 0, out.str(), "");
  if (!err.str().empty()) answer(argc, argv, status, "", err.str());
  return status;
}

int run_interactive(int argc, char** argv) {
  // The quote service's session is set up while the window toolkit starts.
  std::unique_ptr<MarketData> market;
  std::exception_ptr no_market;  // reported as before, once the run is under way
  try {
    market = open_market();
  } catch (...) {
    no_market = std::current_exception();
  }
  std::unique_ptr<Ui> ui;
  try {
    ui = open_ui(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "marrowfen: " << e.what() << std::endl;
    return 1;
  }
  // The whole run goes on while the windows keep answering; every failure
  // that no window reported ends in the error box (run_reported).
  return ui->run_responsive([&]() -> int {
    try {
      if (no_market) std::rethrow_exception(no_market);
      std::unique_ptr<Host> host;
      RunContext parts{[&]() -> Host& {
                         if (!host) host = open_host();
                         return *host;
                       },
                       *market,
                       system_clock(),
                       process_environment(),
                       *ui,
                       take_run_guard,
                       take_application_guard,
                       pause_for};
      return run_reported(parts, std::cerr);
    } catch (const std::exception& e) {
      std::cerr << "marrowfen: " << e.what() << std::endl;
      return 1;
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  route_standard_streams();
  std::ostringstream out, err;
  const CommandLine command = parse_command_line(program_arguments(argc, argv), out, err);
  switch (command.kind) {
    case CommandLine::Kind::kRun:
      return run_interactive(argc, argv);
    case CommandLine::Kind::kAnswered:
      return answer(argc, argv, command.status, out.str(), err.str());
    case CommandLine::Kind::kWorkbook:
      return run_file(argc, argv, command);
    default:
      return run_schedules(argc, argv, command);
  }
}
