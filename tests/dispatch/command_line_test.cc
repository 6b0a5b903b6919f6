#include "dispatch/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace marrowfen {
namespace {

using ::testing::HasSubstr;
using Kind = CommandLine::Kind;

TEST(CommandLine, TakesTheRunsAndRefusesTheRest) {
  const struct {
    std::vector<std::string> args;
    Kind kind;
    int status;        // for kAnswered
    std::string path;  // the workbook named
    DailyTime at;      // of --schedule
    const char* out;   // a piece of what is written where
    const char* err;
    bool once = false;  // of --workbook
  } cases[] = {
      {{}, Kind::kRun, 0, "", {}, "", ""},
      {{"--version"}, Kind::kAnswered, 0, "", {}, "marrowfen 1.", ""},
      {{"--help"}, Kind::kAnswered, 0, "", {}, "--workbook", ""},
      {{"-h"}, Kind::kAnswered, 0, "", {}, "MARROWFEN_MARKET_URL", ""},
      {{"all"}, Kind::kAnswered, 2, "", {}, "", "引数「all」は使えません"},
      {{"--version", "x"}, Kind::kAnswered, 2, "", {}, "", "引数「--version」は使えません"},
      {{"--verbose"}, Kind::kAnswered, 2, "", {}, "", "marrowfen --help"},
      {{"--workbook", "/home/a/株 100%.ods"},
       Kind::kWorkbook,
       0,
       "/home/a/株 100%.ods",
       {},
       "",
       ""},
      {{"--workbook"}, Kind::kAnswered, 2, "", {}, "", "ブックのファイル名を続けて"},
      {{"--workbook", ""}, Kind::kAnswered, 2, "", {}, "", "ブックのファイル名を続けて"},
      {{"--workbook", "a.ods", "b.ods"}, Kind::kAnswered, 2, "", {}, "", "「b.ods」は使えません"},
      {{"--workbook", "a.ods", "--once"}, Kind::kWorkbook, 0, "a.ods", {}, "", "", true},
      {{"--workbook", "a.ods", "--once", "--once"}, Kind::kAnswered, 2, "", {}, "", "は使えません"},
      {{"--help"}, Kind::kAnswered, 0, "", {}, "--once", ""},
      {{"--schedule", "a.ods"}, Kind::kSchedule, 0, "a.ods", {7, 30}, "", ""},
      {{"--schedule", "a.ods", "--at", "6:05"}, Kind::kSchedule, 0, "a.ods", {6, 5}, "", ""},
      {{"--schedule", "a.ods", "--at", "24:00"}, Kind::kAnswered, 2, "", {}, "", "時刻「24:00」"},
      {{"--schedule", "a.ods", "--at"}, Kind::kAnswered, 2, "", {}, "", "は使えません"},
      {{"--unschedule", "a.ods"}, Kind::kUnschedule, 0, "a.ods", {}, "", ""},
      {{"--schedules"}, Kind::kSchedules, 0, "", {}, "", ""},
      {{"--unschedule-all"}, Kind::kUnscheduleAll, 0, "", {}, "", ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    const CommandLine got = parse_command_line(c.args, out, err);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(got.kind, c.kind);
    if (c.kind == Kind::kAnswered) {
      EXPECT_EQ(got.status, c.status);
    }
    EXPECT_EQ(got.workbook, c.path);
    EXPECT_EQ(got.once, c.once);
    if (c.kind == Kind::kSchedule) {
      EXPECT_EQ(got.at, c.at);
    }
    EXPECT_THAT(out.str(), HasSubstr(c.out));
    EXPECT_THAT(err.str(), HasSubstr(c.err));
    if (std::string(c.out).empty()) {
      EXPECT_EQ(out.str(), "");
    }
  }
}

}  // namespace
}  // namespace marrowfen
