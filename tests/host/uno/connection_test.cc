// Reaching the office: nobody listening, a description that makes no sense,
// and an office that goes away under a running program. These tests start
// their own office where they need one.
#include "host/uno/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "host/uno/office_documents.h"
#include "host/uno/uno_host.h"
#include "host/workbook.h"

namespace marrowfen::testing {
namespace {

using ::testing::HasSubstr;

std::string nobody_pipe() { return "pipe,name=marrowfen-nobody-" + std::to_string(getpid()); }

TEST(Connection, NobodyListeningSaysHowToStartAnOffice) {
  ASSERT_EQ(setenv("MARROWFEN_OFFICE", nobody_pipe().c_str(), 1), 0);
  try {
    open_host();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), HasSubstr("LibreOffice に接続できませんでした"));
    EXPECT_THAT(e.description(), HasSubstr("--accept=" + nobody_pipe() + ";urp;"));
  }
}

TEST(Connection, NonsenseDescriptionsFail) {
  for (const char* description : {"nonsense", "socket,host=localhost,port=notanumber"}) {
    EXPECT_THROW(office::Connection::open(description, std::chrono::milliseconds(300)), Error)
        << description;
  }
}

// The office is killed while the program holds a workbook: every later call
// fails with the description of a lost office, and nothing hangs or crashes.
TEST(Connection, AnOfficeThatGoesAwayIsReported) {
  const std::string pipe = "pipe,name=marrowfen-gone-" + std::to_string(getpid());
  const std::string dir = std::string(MARROWFEN_TEST_WORK_DIR) + "/gone-office";
  const std::string env = "MARROWFEN_OFFICE='" + pipe + "' MARROWFEN_OFFICE_DIR='" + dir +
                          "' MARROWFEN_BUILD='" MARROWFEN_BUILD_DIR "' ";
  ASSERT_EQ(std::system((env + MARROWFEN_OFFICE_SCRIPT " start >/dev/null 2>&1").c_str()), 0);

  const auto connection = office::Connection::open(pipe, std::chrono::seconds(10));
  const auto model = office::new_workbook(connection->context());
  office::make_current(model);
  const auto book = UnoHost(connection).active_workbook();
  const auto sheet = book->sheet_at(1);
  sheet->set("A1", 1.0);

  std::ifstream pid_file(dir + "/soffice.pid");
  int launcher = 0;
  pid_file >> launcher;
  ASSERT_GT(launcher, 0);
  std::system(("pkill -KILL -P " + std::to_string(launcher)).c_str());
  kill(launcher, SIGKILL);

  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      sheet->get("A1");
      ADD_FAILURE() << "the office is gone";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr("LibreOffice との接続が切れました"));
      EXPECT_THAT(e.description(), HasSubstr("A1"));
    }
  }
  EXPECT_THROW(book->run_macro("py何か"), Error);
  EXPECT_THROW(UnoHost(connection).active_workbook(), Error);
  std::system((env + MARROWFEN_OFFICE_SCRIPT " stop >/dev/null 2>&1").c_str());
  // A killed office leaves its pipe's socket behind.
  std::filesystem::remove("/tmp/OSL_PIPE_" + std::to_string(getuid()) + "_" +
                          pipe.substr(pipe.find('=') + 1));
}

}  // namespace
}  // namespace marrowfen::testing
