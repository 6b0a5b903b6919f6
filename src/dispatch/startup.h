// One run of the program, from the rate lookup to the last message box.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace marrowfen {

class Clock;
class Environment;
class Host;
class MarketData;
class Ui;
class Workbook;

extern const char* const kInstructionMessage;
extern const char* const kCompletionMessage;

struct RunContext {
  // Called after the rate lookup: the rate is looked up even when no
  // spreadsheet application is running.
  std::function<Host&()> host;
  MarketData& market;
  Clock& clock;
  Environment& env;
  Ui& ui;
};

// A failure that no handler takes escapes as an Error: the run ends there,
// without the completion message.
void run_program(RunContext& parts);

// The selection window's run action for a choice from 1 to 5: the progress
// window, the sheet activated, its refresh, and any failure in the error box.
void run_selected(RunContext& parts, Workbook& startup_workbook, int choice,
                  std::optional<double> price);

}  // namespace marrowfen
