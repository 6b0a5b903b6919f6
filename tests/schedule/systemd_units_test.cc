// The unit files of a schedule, checked by the real systemd-analyze: the pair
// loads without a warning, the time is a calendar event systemd reads as
// meant, and a path full of characters that mean something to systemd
// reaches the program unchanged.
#include "schedule/systemd_units.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "filerun/file_run.h"
#include "filerun/try_schedule.h"
#include "schedule/command-posix.h"
#include "temp_folder.h"

namespace marrowfen {
namespace {

using namespace std::chrono_literals;

// Paths that spell out what systemd would otherwise take as its own: quotes
// and escapes, specifiers, variables, a command separator, control characters.
const std::vector<std::string> kWorkbooks = {
    "/home/me/日本 語/ポートフォリオ 100%.ods",
    "/home/me/%d%h %%n %/a.ods",
    "/home/me/$HOME/${USER}/$$ $.ods",
    "/home/me/back\\slash \"quoted\" 'single'.ods",
    "/home/me/semi ; colon/;",
    "/home/me/tab\there\nnew line.ods",
    "/home/me/ends in a backslash\\",
    "/home/me/ space around .ods ",
};

class SystemdUnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    std::filesystem::create_directories(temp_ / "runtime");
    // systemd-analyze --user looks up the user's runtime folder even offline.
    setenv("XDG_RUNTIME_DIR", (temp_ / "runtime").c_str(), 1);
    // A program whose own path holds a space, Japanese letters and a `%`.
    program_ = temp_ / "プログラム 100%/marrowfen";
    std::filesystem::create_directories(std::filesystem::path(program_).parent_path());
    std::filesystem::copy_file("/bin/true", program_);
  }

  // Writes the pair into units/ and gives the two files' paths.
  std::vector<std::string> write_pair(const SystemdUnits& units) {
    const std::string service = temp_ / ("units/" + units.base + ".service");
    const std::string timer = temp_ / ("units/" + units.base + ".timer");
    write_text(service, units.service);
    write_text(timer, units.timer);
    return {timer, service};
  }

  CommandResult verify(const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"/usr/bin/systemd-analyze", "--user", "verify"};
    argv.insert(argv.end(), files.begin(), files.end());
    return run_command(argv, 60s);
  }

  TempFolder temp_;
  std::string program_;
};

TEST_F(SystemdUnitsTest, EveryPairPassesVerifyWithoutAWord) {
  std::vector<std::string> files;
  for (const auto& workbook : kWorkbooks) {
    const auto pair = write_pair(systemd_units(program_, workbook, {7, 30}));
    files.insert(files.end(), pair.begin(), pair.end());
  }
  const CommandResult result = verify(files);
  EXPECT_EQ(result.status, 0) << result.err;
  // A warning would mean systemd read something other than what was written:
  // an unknown escape, a specifier, unbalanced quotes.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
}

TEST_F(SystemdUnitsTest, VerifyReadsTheProgramsPathAsWritten) {
  // verify names the program it would start when that is missing: the path
  // it prints is the word as systemd decoded it (`%%` one `%`, `$` left alone).
  const std::string missing = temp_ / "無い 100%/$HOME/marrowfen";
  const auto pair = write_pair(systemd_units(missing, "/home/me/a.ods", {7, 30}));
  const CommandResult result = verify(pair);
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("Command " + missing + " is not executable"), std::string::npos)
      << result.err;
}

TEST_F(SystemdUnitsTest, TheServiceRunsTheProgramOnTheWorkbookItNames) {
  for (const auto& workbook : kWorkbooks) {
    const SystemdUnits units = systemd_units(program_, workbook, {7, 30});
    const auto command = parse_service(units.service);
    ASSERT_TRUE(command.has_value()) << units.service;
    EXPECT_EQ(command->program, program_);
    EXPECT_EQ(command->workbook, workbook) << units.service;
    EXPECT_EQ(units.base, systemd_unit_base(workbook));
  }
  const SystemdUnits units = systemd_units(program_, kWorkbooks[0], {7, 30});
  EXPECT_NE(units.service.find("\nType=oneshot\n"), std::string::npos);
  // Long enough for a run that tries again all morning, and its last try.
  EXPECT_NE(units.service.find("\nTimeoutStartSec=510min\n"), std::string::npos);
  static_assert(kScheduledRunLimit >= kTriesWhileDue + kFileRunLimit + std::chrono::minutes{1});
  EXPECT_NE(units.service.find("\nExecStart=\"" + temp_.path() +
                               "/プログラム 100%%/marrowfen\" --workbook \"/home/me/日本 "
                               "語/ポートフォリオ 100%%.ods\"\n"),
            std::string::npos)
      << units.service;
  EXPECT_NE(units.service.find("\nDescription=Marrowfen によるブックの更新: /home/me/日本 "
                               "語/ポートフォリオ 100%%.ods\n"),
            std::string::npos)
      << units.service;
  const SystemdUnits slashes = systemd_units(program_, "/home/me/a\\b.ods", {7, 30});
  EXPECT_NE(slashes.timer.find("の更新: /home/me/a\\\\b.ods\n"), std::string::npos)
      << slashes.timer;
}

TEST_F(SystemdUnitsTest, TheTimerFiresDailyAtTheTimeAndCatchesUp) {
  for (const DailyTime at : {DailyTime{0, 0}, DailyTime{7, 30}, DailyTime{23, 59}}) {
    const SystemdUnits units = systemd_units(program_, "/home/me/a.ods", at);
    EXPECT_EQ(parse_timer(units.timer), at) << units.timer;
    const std::string calendar = "*-*-* " + format_daily_time(at) + ":00";
    EXPECT_NE(units.timer.find("\nOnCalendar=" + calendar + "\n"), std::string::npos);
    const CommandResult result =
        run_command({"/usr/bin/systemd-analyze", "calendar", calendar}, 60s);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Normalized form: " + calendar + "\n"), std::string::npos)
        << result.out;
  }
  const SystemdUnits units = systemd_units(program_, "/home/me/a.ods", {7, 30});
  EXPECT_NE(units.timer.find("\nPersistent=true\n"), std::string::npos);
  EXPECT_NE(units.timer.find("\n[Install]\nWantedBy=timers.target\n"), std::string::npos);
}

TEST_F(SystemdUnitsTest, RefusesPathsAUnitFileCannotCarry) {
  EXPECT_THROW(systemd_units(program_, "/home/me/\xff\xfe.ods", {7, 30}), Error);
  EXPECT_THROW(systemd_units(program_, "/home/me/\xe6\x97.ods", {7, 30}), Error);
  for (const std::string program : {"marrowfen", "/opt/a\\b/marrowfen", "/opt/\"q\"/marrowfen",
                                    "/opt/it's/marrowfen", "/opt/new\nline/marrowfen"}) {
    try {
      systemd_units(program, "/home/me/a.ods", {7, 30});
      ADD_FAILURE() << program;
    } catch (const Error& e) {
      EXPECT_NE(e.description().find("systemd から起動できない文字"), std::string::npos);
    }
  }
}

TEST_F(SystemdUnitsTest, FilesOfOthersAreNotReadAsSchedules) {
  EXPECT_FALSE(parse_service("[Service]\nExecStart=/usr/bin/true\n"));
  EXPECT_FALSE(parse_service("ExecStart=\"/a\" --workbook \"%h/a.ods\"\n"));
  EXPECT_FALSE(parse_service("ExecStart=\"/a\" --workbook \"/a.ods\n"));
  EXPECT_FALSE(parse_service("ExecStart=\"/a\" --workbook \"$HOME/a.ods\"\n"));
  EXPECT_FALSE(parse_timer("[Timer]\nOnCalendar=daily\n"));
  EXPECT_FALSE(parse_timer("OnCalendar=*-*-* 25:30:00\n"));
}

}  // namespace
}  // namespace marrowfen
