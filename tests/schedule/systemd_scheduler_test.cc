// Scheduling on Linux against a unit folder of the test's own, with a
// stand-in systemctl that writes down every call it gets; and with the real
// systemctl, which finds no user manager on a machine not booted by systemd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "schedule/command-posix.h"
#include "schedule/schedule-systemd.h"
#include "schedule/systemd_units.h"
#include "temp_folder.h"

namespace marrowfen {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kRefusedAdd =
    "ユーザーの systemd（systemctl --user）が動いていないため、定時更新を登録できません。"
    "何も変更していません（systemctl --user is-system-running: offline）";

class SystemdSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    units_ = temp_ / "config/systemd/user";
    workbook_ = temp_ / "日本 語 100%/ポートフォリオ $HOME.ods";
    write_text(workbook_, "a workbook");
    set_state("running");
    // Writes its arguments, one call a line; answers is-system-running with
    // the state file; fails the call named in `fail`; sleeps on the one named
    // in `slow`.
    write_text(temp_ / "systemctl",
               "#!/bin/sh\n"
               "echo \"$*\" >> '" +
                   temp_ / "calls" +
                   "'\n"
                   "call=\"$2 $3\"\n"
                   "if [ \"$2\" = is-system-running ]; then\n"
                   "  state=$(cat '" +
                   temp_ / "state" +
                   "'); echo \"$state\"\n"
                   "  [ \"$state\" = running ]; exit $?\n"
                   "fi\n"
                   "if [ \"$call\" = \"$(cat '" +
                   temp_ / "slow" +
                   "' 2>/dev/null)\" ]; then sleep 600; fi\n"
                   "if [ \"$call\" = \"$(cat '" +
                   temp_ / "fail" +
                   "' 2>/dev/null)\" ]; then\n"
                   "  echo \"Failed to enable unit: Unit file is masked.\" >&2; exit 1\n"
                   "fi\n");
    ::chmod((temp_ / "systemctl").c_str(), 0755);
  }

  SystemdScheduler scheduler(std::chrono::milliseconds limit = 30s) {
    return SystemdScheduler(units_, temp_ / "systemctl", limit);
  }
  void set_state(const std::string& state) { write_text(temp_ / "state", state + "\n"); }

  // The calls since the last look, each as "--user ..." without systemctl.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::istringstream text(read_text(temp_ / "calls"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    fs::remove(temp_ / "calls");
    return lines;
  }

  std::vector<std::string> unit_files() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(units_, ignored)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder temp_;
  std::string units_;
  std::string workbook_;
  const std::string program_ = "/usr/bin/true";
};

TEST_F(SystemdSchedulerTest, AddWritesThePairAndStartsTheTimer) {
  const Schedule added = scheduler().add(program_, workbook_, {6, 5});
  const std::string base = systemd_unit_base(workbook_);
  EXPECT_EQ(added.workbook, workbook_);
  EXPECT_EQ(added.at, (DailyTime{6, 5}));
  EXPECT_EQ(added.where, base + ".timer");
  EXPECT_EQ(unit_files(), (std::vector<std::string>{base + ".service", base + ".timer"}));
  const SystemdUnits units = systemd_units(program_, workbook_, {6, 5});
  EXPECT_EQ(read_text(units_ + "/" + base + ".service"), units.service);
  EXPECT_EQ(read_text(units_ + "/" + base + ".timer"), units.timer);
  struct stat st {};
  ASSERT_EQ(::stat((units_ + "/" + base + ".timer").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"--user is-system-running", "--user daemon-reload",
                                               "--user enable --now " + base + ".timer"}));

  const auto listed = scheduler().list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].workbook, workbook_);
  EXPECT_EQ(listed[0].at, (DailyTime{6, 5}));
  EXPECT_EQ(listed[0].where, base + ".timer");
}

TEST_F(SystemdSchedulerTest, AnyNameOfTheFileIsOneScheduleWhoseTimeIsReplaced) {
  fs::create_directories(temp_ / "sub");
  fs::create_symlink(workbook_, temp_ / "link.ods");
  scheduler().add(program_, temp_ / "link.ods", {7, 30});
  calls();
  const Schedule again = scheduler().add(program_, temp_ / "sub/../link.ods", {21, 0});
  EXPECT_EQ(again.workbook, workbook_);
  const std::string timer = systemd_unit_base(workbook_) + ".timer";
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"--user is-system-running", "--user daemon-reload",
                                      "--user enable --now " + timer, "--user restart " + timer}));
  EXPECT_EQ(unit_files().size(), 2u);
  const auto listed = scheduler().list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].workbook, workbook_);
  EXPECT_EQ(listed[0].at, (DailyTime{21, 0}));
}

TEST_F(SystemdSchedulerTest, RemoveStopsTheTimerAndDeletesThePair) {
  const std::string other = temp_ / "other.ods";
  write_text(other, "another workbook");
  scheduler().add(program_, workbook_, {7, 30});
  scheduler().add(program_, other, {8, 0});
  calls();
  EXPECT_TRUE(scheduler().remove(workbook_));
  const std::string base = systemd_unit_base(workbook_);
  EXPECT_EQ(calls(), (std::vector<std::string>{"--user is-system-running",
                                               "--user disable --now " + base + ".timer",
                                               "--user daemon-reload"}));
  const std::string kept = systemd_unit_base(other);
  EXPECT_EQ(unit_files(), (std::vector<std::string>{kept + ".service", kept + ".timer"}));
  EXPECT_FALSE(scheduler().remove(workbook_));
  EXPECT_TRUE(calls().empty());
  // The workbook deleted or moved since: its schedule still goes by its path.
  fs::remove(other);
  EXPECT_TRUE(scheduler().remove(other));
  EXPECT_TRUE(unit_files().empty());
}

TEST_F(SystemdSchedulerTest, NoManagerNoChange) {
  scheduler().add(program_, workbook_, {7, 30});
  calls();
  const auto before = unit_files();
  set_state("offline");
  const std::string other = temp_ / "other.ods";
  write_text(other, "another workbook");
  try {
    scheduler().add(program_, other, {7, 30});
    ADD_FAILURE() << "scheduled without a manager";
  } catch (const Error& e) {
    EXPECT_EQ(e.description(), kRefusedAdd);
  }
  try {
    scheduler().remove(workbook_);
    ADD_FAILURE() << "unscheduled without a manager";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("定時更新を解除できません。何も変更していません"),
              std::string::npos)
        << e.description();
  }
  EXPECT_THROW(scheduler().remove_all(), Error);
  EXPECT_EQ(unit_files(), before);
  EXPECT_EQ(calls(), std::vector<std::string>(3, "--user is-system-running"));
  // What is there can still be listed.
  EXPECT_EQ(scheduler().list().size(), 1u);
}

TEST_F(SystemdSchedulerTest, TheRealSystemctlWithoutAUserManager) {
  const CommandResult state =
      run_command({"/usr/bin/systemctl", "--user", "is-system-running"}, 30s);
  if (state.status == 0 || state.out.rfind("degraded", 0) == 0) {
    GTEST_SKIP() << "this machine has a user manager: the test would schedule for real";
  }
  setenv("XDG_CONFIG_HOME", (temp_ / "config").c_str(), 1);
  auto scheduler = open_scheduler();
  unsetenv("XDG_CONFIG_HOME");
  try {
    scheduler->add(running_program_path(), workbook_, {7, 30});
    ADD_FAILURE() << "scheduled without a manager";
  } catch (const Error& e) {
    EXPECT_EQ(e.description(), kRefusedAdd);
  }
  EXPECT_FALSE(fs::exists(temp_ / "config"));
  EXPECT_TRUE(scheduler->list().empty());
}

TEST_F(SystemdSchedulerTest, AFailedStartTakesANewScheduleBack) {
  const std::string timer = systemd_unit_base(workbook_) + ".timer";
  write_text(temp_ / "fail", "enable --now");
  try {
    scheduler().add(program_, workbook_, {7, 30});
    ADD_FAILURE() << "a failed enable went unreported";
  } catch (const Error& e) {
    EXPECT_EQ(e.description(), "systemctl --user enable --now " + timer +
                                   " が失敗しました（終了コード 1）: Failed to enable unit: Unit "
                                   "file is masked.");
  }
  EXPECT_TRUE(unit_files().empty());
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"--user is-system-running", "--user daemon-reload",
                                      "--user enable --now " + timer, "--user daemon-reload"}));
}

// The limit is one that the quick calls before the hanging one keep to on
// any machine; the hanging one would sleep for ten minutes.
TEST_F(SystemdSchedulerTest, ASystemctlThatHangsIsStopped) {
  write_text(temp_ / "slow", "daemon-reload ");
  const auto start = std::chrono::steady_clock::now();
  try {
    scheduler(5s).add(program_, workbook_, {7, 30});
    ADD_FAILURE() << "a hanging systemctl went unreported";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find(
                  "systemctl --user daemon-reload が 5 秒以内に終わらなかったため、止めました"),
              std::string::npos)
        << e.description();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST_F(SystemdSchedulerTest, RefusesWhatIsNotAWorkbookFile) {
  const struct {
    std::string path;
    std::string said;
  } cases[] = {
      {temp_ / "無い.ods", "ブックのファイルが見つかりません: " + temp_ / "無い.ods"},
      {temp_.path(), "「" + temp_.path() + "」はブックのファイルではありません"},
  };
  for (const auto& c : cases) {
    try {
      scheduler().add(program_, c.path, {7, 30});
      ADD_FAILURE() << c.path;
    } catch (const Error& e) {
      EXPECT_EQ(e.description(), c.said);
    }
  }
  // An Excel file would be refused by every scheduled run.
  const std::string excel = temp_ / "ポートフォリオ.XLSM";
  std::ofstream(excel) << "x";
  try {
    scheduler().add(program_, excel, {7, 30});
    ADD_FAILURE() << excel;
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), ::testing::HasSubstr("OpenDocument 形式（.ods）"));
  }
  EXPECT_THROW(scheduler().add(temp_ / "no-program", workbook_, {7, 30}), Error);
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(fs::exists(units_));
}

TEST_F(SystemdSchedulerTest, RemoveAllTakesEveryUnitOfOurs) {
  const std::string other = temp_ / "other.ods";
  write_text(other, "another workbook");
  scheduler().add(program_, workbook_, {7, 30});
  scheduler().add(program_, other, {8, 0});
  // A pair half gone or spoilt is still ours to remove; other units are not.
  write_text(units_ + "/marrowfen-refresh-0123456789ab.service", "[Service]\n");
  write_text(units_ + "/backup.timer", "[Timer]\n");
  EXPECT_EQ(scheduler().list().size(), 2u);
  calls();
  EXPECT_EQ(scheduler().remove_all(), 3);
  EXPECT_EQ(unit_files(), (std::vector<std::string>{"backup.timer"}));
  const auto made = calls();
  EXPECT_EQ(made.front(), "--user is-system-running");
  EXPECT_EQ(
      std::count_if(made.begin(), made.end(),
                    [](const std::string& c) { return c.rfind("--user disable --now", 0) == 0; }),
      2);
  EXPECT_EQ(made.back(), "--user daemon-reload");
  EXPECT_EQ(scheduler().remove_all(), 0);
}

TEST(RunningProgramTest, IsThisTestByItsFullPath) {
  const std::string path = running_program_path();
  EXPECT_EQ(path, fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(fs::path(path).filename(), "schedule_tests");
}

}  // namespace
}  // namespace marrowfen
