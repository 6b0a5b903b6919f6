// The workbook file of a run with nobody at the screen, against real offices:
// none running (a private office is started), or a "user's office" that the
// test starts with scripts/office on a pipe of its own and names in
// MARROWFEN_OFFICE. The temporary directory of the process is one of the
// test's own, so that whatever a private office leaves there is seen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/sheet/FillDirection.hpp>
#include <com/sun/star/sheet/XCellSeries.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "host/uno/connection.h"
#include "host/uno/lock_file.h"
#include "host/uno/office_documents.h"
#include "host/uno/private_office.h"
#include "host/uno/uno_strings.h"
#include "host/workbook.h"

namespace marrowfen::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;
using ::testing::HasSubstr;

const std::string kWork = std::string(MARROWFEN_TEST_WORK_DIR) + "/workbook-file";
const std::string kTemp = kWork + "/tmp";
const std::string kUsersPipe = "pipe,name=marrowfen-users-" + std::to_string(getpid());
const std::string kNobodyPipe = "pipe,name=marrowfen-nobody-" + std::to_string(getpid());

// Written by the macro Sleepy once it runs: the moment to give the run up.
const std::string kSleeping = kWork + "/sleeping";

const std::string kMacros =
    "Function Mark() As String\n"
    "  ThisComponent.Sheets.getByIndex(0).getCellByPosition(0, 0).setString(\"mark\")\n"
    "  Mark = \"ok\"\n"
    "End Function\n"
    "Function Sleepy() As String\n"
    "  Dim book As Object, i As Long, n As Integer\n"
    "  book = ThisComponent\n"
    "  n = FreeFile\n"
    "  Open \"" +
    kSleeping +
    "\" For Output As #n\n"
    "  Print #n, \"sleeping\"\n"
    "  Close #n\n"
    "  For i = 1 To 600\n"
    "    Wait 100\n"
    "    book.getURL()\n"  // fails, ending the macro, once the workbook is closed
    "  Next\n"
    "  Sleepy = \"slept\"\n"
    "End Function\n";

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Processes whose command line mentions `text`.
std::vector<std::string> processes_mentioning(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        pid == std::to_string(getpid())) {
      continue;
    }
    std::string line = read_bytes(entry.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(text) != std::string::npos) found.push_back(pid + ": " + line);
  }
  return found;
}

// What a private office leaves in the temporary directory, and the office
// processes of those folders.
std::vector<std::string> private_leftovers() {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(kTemp)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("marrowfen-office-")) continue;
    found.push_back(entry.path().string());
  }
  for (const auto& p : processes_mentioning(kTemp + "/marrowfen-office-")) found.push_back(p);
  return found;
}

// The pipe of the private office of `folder`: a socket in /tmp.
bool pipe_left(const std::string& folder) {
  return fs::exists("/tmp/OSL_PIPE_" + std::to_string(getuid()) + "_" +
                    fs::path(folder).filename().string());
}

// Whether the file is a whole zip archive, where the tool to tell is there.
bool zip_is_whole(const std::string& path) {
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) return true;
  return std::system(("unzip -tqq '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// Files created in, or moved into, a folder from now on (inotify): the
// moments of a save that a test acts at.
class DirectoryWatch {
 public:
  DirectoryWatch(const std::string& dir, uint32_t events)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), events), 0);
  }
  ~DirectoryWatch() { close(fd_); }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Whether a name that `wanted` takes came, before `over` or 60 s.
  bool wait_for(const std::function<bool(const std::string&)>& wanted,
                const std::atomic<bool>& over) const {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!over && std::chrono::steady_clock::now() < give_up) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 20) != 1) continue;
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && wanted(event->name)) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

Reference<css::sheet::XSpreadsheet> first_sheet(const office::ModelRef& model) {
  const Reference<css::container::XIndexAccess> sheets(
      Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(),
      UNO_QUERY_THROW);
  return Reference<css::sheet::XSpreadsheet>(sheets->getByIndex(0), UNO_QUERY_THROW);
}

bool is_modified(const office::ModelRef& model) {
  return Reference<css::util::XModifiable>(model, UNO_QUERY_THROW)->isModified();
}

std::string scripts_office(const std::string& command) {
  return "MARROWFEN_OFFICE='" + kUsersPipe + "' MARROWFEN_OFFICE_DIR='" + kWork +
         "/users-office' MARROWFEN_BUILD='" MARROWFEN_BUILD_DIR "' " MARROWFEN_OFFICE_SCRIPT " " +
         command + " >/dev/null 2>&1";
}

class WorkbookFile : public ::testing::Test {
 protected:
  // The user's office, started on first use and stopped with the suite. Its
  // profile is seeded as a private office's is, so that it starts in a second.
  static const std::shared_ptr<office::Connection>& users_office() {
    if (!users_) {
      const std::string user = kWork + "/users-office/profile/user";
      fs::create_directories(user);
      if (!fs::exists(user + "/registrymodifications.xcu")) {
        std::ifstream rc(MARROWFEN_LO_PROGRAM_DIR "/bootstraprc");
        std::string line, version;
        while (std::getline(rc, line)) {
          if (line.starts_with("ProductKey=")) version = line.substr(line.rfind(' ') + 1);
        }
        std::ofstream(user + "/registrymodifications.xcu")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items "
               "xmlns:oor=\"http://openoffice.org/2001/registry\">\n<item "
               "oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
               "oor:op=\"fuse\"><value>"
            << version << "</value></prop></item>\n</oor:items>\n";
      }
      started_users_ = std::system(scripts_office("start").c_str()) == 0;
      EXPECT_TRUE(started_users_);
      users_ = office::Connection::open(kUsersPipe, 20s);
    }
    return users_;
  }

  static void SetUpTestSuite() {
    fs::create_directories(kTemp);
    setenv("TMPDIR", kTemp.c_str(), 1);
  }
  static void TearDownTestSuite() {
    users_.reset();
    if (started_users_) std::system(scripts_office("stop").c_str());
    started_users_ = false;
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = kWork + "/" + info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& left : private_leftovers()) fs::remove_all(left);
    no_office();
  }

  void TearDown() override {
    EXPECT_THAT(private_leftovers(), ::testing::IsEmpty()) << "a private office left something";
  }

  // Lets go of the test's own connection to the user's office. UNO gives a
  // process one proxy for each object of the office, made by the connection
  // that met it first: while the test's connection lives, the calls of the
  // code under test may travel on it, and closing their connection would
  // not end them.
  static void forget_users_office() { users_.reset(); }

  void no_office() { setenv("MARROWFEN_OFFICE", kNobodyPipe.c_str(), 1); }
  void use_users_office() {
    users_office();
    setenv("MARROWFEN_OFFICE", kUsersPipe.c_str(), 1);
  }

  // A workbook as a run expects it, first sheet 取引履歴, with the macros
  // above and `rows` rows of data on its second sheet.
  std::string make_workbook(const std::string& name, int rows = 0) {
    const std::string path = dir_ + "/" + name;
    const auto& context = users_office()->context();
    const auto model = office::new_workbook(context);
    const auto sheets =
        Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets();
    Reference<css::container::XNamed>(first_sheet(model), UNO_QUERY_THROW)
        ->setName(office::to_ou("取引履歴"));
    sheets->insertNewByName(office::to_ou("データ"), 1);
    if (rows > 0) {
      // A first row of numbers and numbered texts, filled down as a series
      // by the office itself: quick to make, slow enough to save.
      const Reference<css::sheet::XSpreadsheet> data(sheets->getByName(office::to_ou("データ")),
                                                     UNO_QUERY_THROW);
      for (int c = 0; c < 10; ++c) {
        const auto cell = data->getCellByPosition(c, 0);
        if (c % 2 == 0) {
          cell->setValue(c + 0.25);
        } else {
          Reference<css::text::XText>(cell, UNO_QUERY_THROW)
              ->setString(office::to_ou("行" + std::to_string(c)));
        }
      }
      Reference<css::sheet::XCellSeries>(Reference<css::table::XCellRange>(data, UNO_QUERY_THROW)
                                             ->getCellRangeByPosition(0, 0, 9, rows - 1),
                                         UNO_QUERY_THROW)
          ->fillAuto(css::sheet::FillDirection_TO_BOTTOM, 1);
    }
    office::put_basic_module(model, "Standard", "Module1", kMacros);
    office::store_as(model, office::file_url(path));
    office::close(model);
    return path;
  }

  // Opens `path` in the user's office, as the user would (through any
  // spelling of the path).
  office::ModelRef open_in_users_office(const std::string& path) {
    return office::open_hidden(users_office()->context(), office::file_url(path));
  }

  static std::chrono::steady_clock::time_point soon() {
    return std::chrono::steady_clock::now() + 60s;
  }

  // The cell A1 of the first sheet, read through the host.
  static CellValue a1(marrowfen::WorkbookFile& file) {
    return file.workbook().sheet_at(1)->get(1, 1);
  }

  // Reopens the file for a look at what was saved, and closes it.
  CellValue saved_a1(const std::string& path) {
    const auto model = open_in_users_office(path);
    const std::string text = office::to_utf8(
        Reference<css::text::XText>(first_sheet(model)->getCellByPosition(0, 0), UNO_QUERY_THROW)
            ->getString());
    office::close(model);
    return text.empty() ? CellValue() : CellValue(text);
  }

  std::string dir_;

 private:
  static inline std::shared_ptr<office::Connection> users_;
  static inline bool started_users_ = false;
};

// The private office named in application(): "LibreOffice file:///<folder>/profile/user".
std::string private_folder(const std::string& application) {
  const auto start = application.find("file://");
  const auto end = application.find("/profile/user");
  if (start == std::string::npos || end == std::string::npos) return {};
  return application.substr(start + 7, end - start - 7);
}

TEST_F(WorkbookFile, WithNoOfficeRunningAPrivateOneOpensItRunsItsMacrosAndLeavesNothing) {
  const std::string path = make_workbook("book.ods");
  const std::string before = read_bytes(path);
  auto file = open_workbook_file(path, soon());
  EXPECT_FALSE(file->was_open());
  EXPECT_FALSE(file->had_unsaved_changes());
  const std::string application = file->workbook().application();
  const std::string folder = private_folder(application);
  ASSERT_THAT(folder, HasSubstr(kTemp + "/marrowfen-office-")) << application;
  EXPECT_THAT(processes_mentioning(folder), ::testing::SizeIs(1));
  EXPECT_EQ(file->workbook().identity(), office::file_url(path));
  EXPECT_EQ(file->workbook().sheet_at(1)->name(), "取引履歴");

  file->workbook().run_macro("Mark");
  EXPECT_EQ(a1(*file), CellValue("mark"));
  EXPECT_TRUE(fs::exists(office::lock_file_path(path)));

  ASSERT_TRUE(pipe_left(folder));
  struct stat pipe {};
  stat(("/tmp/OSL_PIPE_" + std::to_string(getuid()) + "_" + fs::path(folder).filename().string())
           .c_str(),
       &pipe);
  EXPECT_EQ(pipe.st_mode & 022, 0u) << "only its user may connect";
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  file->close();
  file->close();  // once is enough
  EXPECT_THAT(processes_mentioning(folder), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(pipe_left(folder));
  EXPECT_THAT(files_in(dir_), ::testing::ElementsAre("book.ods"));
  EXPECT_EQ(read_bytes(path), before) << "closed without saving";
}

// Saved as the office saves a plain file; the same for a name of Japanese
// letters, a space and "%", in an environment with no locale (a service's).
TEST_F(WorkbookFile, SavedInPlaceByANewFileRenamedOverTheOld) {
  fs::create_directories(dir_ + "/日本 語");
  const std::string path = dir_ + "/日本 語/ポートフォリオ 100%.ods";
  fs::rename(make_workbook("book.ods"), path);
  const auto mode = fs::status(path).permissions();
  struct stat old {};
  stat(path.c_str(), &old);
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"}) unsetenv(name);
  {
    const auto file = open_workbook_file(path, soon());
    file->workbook().run_macro("Mark");
    file->save();
  }  // closed by its destructor
  struct stat now {};
  stat(path.c_str(), &now);
  EXPECT_NE(now.st_ino, old.st_ino) << "written beside and renamed";
  EXPECT_EQ(fs::status(path).permissions(), mode);
  EXPECT_THAT(files_in(dir_ + "/日本 語"), ::testing::ElementsAre("ポートフォリオ 100%.ods"));
  EXPECT_EQ(saved_a1(path), CellValue("mark"));
}

// The user's office has the file open, loaded by a path of another spelling:
// it is that document that the run gets, and it stays open.
TEST_F(WorkbookFile, OpenInTheUsersOfficeUnderAnySpellingIsFoundAndKeptOpen) {
  const std::string path = make_workbook("book.ods");
  fs::create_directories(dir_ + "/sub");
  fs::create_symlink("book.ods", dir_ + "/link.ods");
  use_users_office();
  for (const std::string& spelling : {dir_ + "/link.ods", dir_ + "/sub/../book.ods"}) {
    SCOPED_TRACE(spelling);
    const auto users = open_in_users_office(spelling);
    struct stat old {};
    stat(path.c_str(), &old);
    {
      const auto file = open_workbook_file(path, soon());
      EXPECT_TRUE(file->was_open());
      EXPECT_FALSE(file->had_unsaved_changes());
      EXPECT_EQ(file->workbook().identity(), office::file_url(spelling));
      EXPECT_EQ(file->workbook().application(), "LibreOffice " + users_office()->profile());
      file->workbook().run_macro("Mark");
      EXPECT_TRUE(is_modified(users));
      file->save();
      EXPECT_FALSE(is_modified(users));
      file->close();
    }
    // Still open, and saved to the file itself: the link is still a link.
    EXPECT_EQ(office::to_utf8(users->getURL()), office::file_url(spelling));
    EXPECT_TRUE(fs::exists(office::lock_file_path(path))) << "still open";
    EXPECT_TRUE(fs::is_symlink(dir_ + "/link.ods"));
    struct stat now {};
    stat(path.c_str(), &now);
    EXPECT_NE(now.st_ino, old.st_ino) << "written beside and renamed, not into the old file";
    EXPECT_EQ(saved_a1(path), CellValue("mark"));
    office::close(users);
    fs::remove(path);
    make_workbook("book.ods");
  }
  EXPECT_THAT(files_in(dir_), ::testing::ElementsAre("book.ods", "link.ods", "sub"));
}

TEST_F(WorkbookFile, AnUnsavedEditInTheUsersOfficeIsKeptAndSaid) {
  const std::string path = make_workbook("book.ods");
  const std::string before = read_bytes(path);
  use_users_office();
  const auto users = open_in_users_office(path);
  Reference<css::text::XText>(first_sheet(users)->getCellByPosition(1, 0), UNO_QUERY_THROW)
      ->setString("the user's edit");
  {
    const auto file = open_workbook_file(dir_ + "/./book.ods", soon());
    EXPECT_TRUE(file->was_open());
    EXPECT_TRUE(file->had_unsaved_changes());
    file->workbook().run_macro("Mark");
    file->close();
  }
  EXPECT_EQ(read_bytes(path), before);
  EXPECT_TRUE(is_modified(users));
  EXPECT_EQ(office::to_utf8(Reference<css::text::XText>(first_sheet(users)->getCellByPosition(1, 0),
                                                        UNO_QUERY_THROW)
                                ->getString()),
            "the user's edit");
  office::close(users);
}

// Not open in the user's office: opened there hidden, closed at the end, and
// the office goes on.
TEST_F(WorkbookFile, NotOpenInTheUsersOfficeIsOpenedThereHiddenAndClosed) {
  const std::string path = make_workbook("book.ods");
  use_users_office();
  {
    const auto file = open_workbook_file(path, soon());
    EXPECT_FALSE(file->was_open());
    EXPECT_FALSE(file->had_unsaved_changes());
    EXPECT_EQ(file->workbook().application(), "LibreOffice " + users_office()->profile());
    file->workbook().run_macro("Mark");
    EXPECT_EQ(a1(*file), CellValue("mark"));
    EXPECT_TRUE(office::find_open(users_office()->context(), office::file_url(path)).is());
    file->save();
  }
  EXPECT_FALSE(office::find_open(users_office()->context(), office::file_url(path)).is());
  EXPECT_TRUE(users_office()->answers());
  EXPECT_THAT(files_in(dir_), ::testing::ElementsAre("book.ods"));
  EXPECT_EQ(saved_a1(path), CellValue("mark"));
}

// A minimal zip archive whose first entry is `name`, stored, holding `data`.
std::string zip_start(std::string_view name, std::string_view data) {
  std::string header("PK\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 18);
  const auto u32 = [](std::size_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff),
                       static_cast<char>(v >> 16 & 0xff), static_cast<char>(v >> 24 & 0xff)};
  };
  header += u32(data.size()) + u32(data.size());
  header += std::string{static_cast<char>(name.size()), 0, 0, 0};
  return header + std::string(name) + std::string(data) + "PK\x03\x04 and the rest";
}

// Each refused before anything is opened or started, with a description that
// names the file and says why; the file and whatever is beside it untouched.
TEST_F(WorkbookFile, FilesThatCannotBeRefreshedSafelyAreRefusedUntouched) {
  const std::string workbook = read_bytes(make_workbook("template.ods"));
  fs::remove(dir_ + "/template.ods");
  const bool immutable_works = [&] {
    write_bytes(dir_ + "/probe", "x");
    const bool works = std::system(("chattr +i '" + dir_ + "/probe' 2>/dev/null").c_str()) == 0 &&
                       access((dir_ + "/probe").c_str(), W_OK) != 0;
    std::system(("chattr -i '" + dir_ + "/probe' 2>/dev/null").c_str());
    fs::remove(dir_ + "/probe");
    return works;
  }();
  const struct Case {
    const char* name;
    std::function<std::string(const std::string& dir)> make;  // the path to give
    const char* said;
    bool may_pass = false;  // a later try may find it free
  } cases[] = {
      {"missing", [](const std::string& d) { return d + "/nothing.ods"; }, "がありません"},
      {"folder",
       [](const std::string& d) {
         fs::create_directories(d + "/folder.ods");
         return d + "/folder.ods";
       },
       "はフォルダーです"},
      {"xlsx by its name",
       [&](const std::string& d) {
         write_bytes(d + "/book.xlsx", workbook);
         return d + "/book.xlsx";
       },
       "Basic マクロを失う"},
      {"xls content named .ods",
       [](const std::string& d) {
         write_bytes(d + "/book.ods", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "...");
         return d + "/book.ods";
       },
       "Excel 形式"},
      {"xlsx content named .ods",
       [](const std::string& d) {
         write_bytes(d + "/book.ods", zip_start("[Content_Types].xml", "<Types/>"));
         return d + "/book.ods";
       },
       "Excel 形式"},
      {"a text document",
       [](const std::string& d) {
         write_bytes(d + "/book.ods",
                     zip_start("mimetype", "application/vnd.oasis.opendocument.text"));
         return d + "/book.ods";
       },
       "OpenDocument 形式の表計算のブック（.ods）ではありません"},
      {"a spreadsheet template",
       [](const std::string& d) {
         write_bytes(
             d + "/book.ods",
             zip_start("mimetype", "application/vnd.oasis.opendocument.spreadsheet-template"));
         return d + "/book.ods";
       },
       "ではありません"},
      {"plain text",
       [](const std::string& d) {
         write_bytes(d + "/book.ods", "not a workbook");
         return d + "/book.ods";
       },
       "ではありません"},
      {"two hard links",
       [&](const std::string& d) {
         write_bytes(d + "/book.ods", workbook);
         fs::create_hard_link(d + "/book.ods", d + "/other-name.ods");
         return d + "/book.ods";
       },
       "ハードリンク"},
      {"a lock of another computer",
       [&](const std::string& d) {
         write_bytes(d + "/book.ods", workbook);
         write_bytes(d + "/.~lock.book.ods#",
                     "Someone Else,bob,otherhost,15.12.2026 23:22,file:///home/bob/.config/"
                     "libreoffice/4;");
         return d + "/book.ods";
       },
       "ユーザー bob、コンピューター otherhost、15.12.2026 23:22 から", true},
      {"a lock of another office here",
       [&](const std::string& d) {
         write_bytes(d + "/book.ods", workbook);
         write_bytes(d + "/.~lock.book.ods#",
                     office::format_lock({"", office::own_login(), office::own_host(),
                                          "16.12.2026 07:30", "file:///tmp/elsewhere-profile"}));
         return d + "/book.ods";
       },
       "このコンピューターのほかの LibreOffice", true},
      {"a lock that is not one",
       [&](const std::string& d) {
         write_bytes(d + "/book.ods", workbook);
         write_bytes(d + "/.~lock.book.ods#", ",a,b,c,d,e;");
         return d + "/book.ods";
       },
       "読めないロックファイル"},
      {"a link to a file with a lock",
       [&](const std::string& d) {
         write_bytes(d + "/book.ods", workbook);
         write_bytes(d + "/.~lock.book.ods#", "X,bob,otherhost,15.12.2026 23:22,file:///p;");
         fs::create_directories(d + "/links");
         fs::create_symlink("../book.ods", d + "/links/renamed.ods");
         return d + "/links/renamed.ods";
       },
       "ほかの LibreOffice で開かれています", true},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (immutable_works) {
    all.push_back({"an immutable file",
                   [&](const std::string& d) {
                     write_bytes(d + "/book.ods", workbook);
                     std::system(("chattr +i '" + d + "/book.ods'").c_str());
                     return d + "/book.ods";
                   },
                   "読み取り専用"});
    all.push_back({"an immutable folder",
                   [&](const std::string& d) {
                     write_bytes(d + "/book.ods", workbook);
                     std::system(("chattr +i '" + d + "'").c_str());
                     return d + "/book.ods";
                   },
                   "に書き込めないため"});
  } else {
    std::cout << "chattr +i does not work here: the read-only cases are not tried\n";
  }
  int number = 0;
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const std::string d = dir_ + "/" + std::to_string(++number);
    fs::create_directories(d);
    const std::string path = c.make(d);
    std::vector<std::pair<std::string, std::string>> before;
    for (const auto& name : files_in(d)) {
      before.emplace_back(name,
                          fs::is_regular_file(d + "/" + name) ? read_bytes(d + "/" + name) : "");
    }
    try {
      open_workbook_file(path, soon());
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr("「" + path + "」"));
      EXPECT_THAT(e.description(), HasSubstr(c.said));
      EXPECT_EQ(e.may_pass(), c.may_pass);
    }
    std::system(("chattr -i '" + d + "' '" + d + "/book.ods' 2>/dev/null").c_str());
    std::vector<std::pair<std::string, std::string>> after;
    for (const auto& name : files_in(d)) {
      after.emplace_back(name,
                         fs::is_regular_file(d + "/" + name) ? read_bytes(d + "/" + name) : "");
    }
    EXPECT_EQ(after, before);
  }
}

// A run killed with its private office leaves the office's lock beside the
// file, which makes an office of any other profile open the file for nobody:
// the next run clears it, and what else the killed office left.
TEST_F(WorkbookFile, TheLockOfAKilledRunDoesNotBlockTheNext) {
  const std::string path = make_workbook("book.ods");
  const std::string lock = office::lock_file_path(path);
  FILE* crash = popen(
      ("exec '" MARROWFEN_BUILD_DIR "/tests/host/uno/workbook-file-crash' '" + path + "'").c_str(),
      "r");
  ASSERT_NE(crash, nullptr);
  char line[1024] = {};
  const bool said = fgets(line, sizeof line, crash) != nullptr;
  const int status = pclose(crash);
  ASSERT_TRUE(said);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL));
  std::string application(line);
  application.pop_back();
  const std::string folder = private_folder(application);
  ASSERT_FALSE(folder.empty()) << application;
  // The office died with the run; its lock and folder stay.
  for (int i = 0; i < 300 && !processes_mentioning(folder).empty(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_THAT(processes_mentioning(folder), ::testing::IsEmpty());
  const auto left = office::read_lock(lock);
  ASSERT_TRUE(left.owner);
  EXPECT_THAT(left.owner->profile_url, HasSubstr("marrowfen-office-"));
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_TRUE(pipe_left(folder));

  {
    const auto file = open_workbook_file(path, soon());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(pipe_left(folder));
    file->workbook().run_macro("Mark");
    file->save();
  }
  EXPECT_EQ(saved_a1(path), CellValue("mark"));
  EXPECT_THAT(files_in(dir_), ::testing::ElementsAre("book.ods"));
}

// The run is past its time while the office saves: the office is killed in
// the middle of writing, at the moment the new file appears beside the old
// one, and once more at the moment it is renamed over the old one. The file
// is then the old workbook or the new one, whole, and opens.
TEST_F(WorkbookFile, AKillDuringTheSaveLeavesTheOldFileOrTheNew) {
  const std::string path = make_workbook("big.ods", 30000);
  const std::string before = read_bytes(path);
  const struct {
    const char* moment;
    uint32_t event;
    std::function<bool(const std::string& name)> names;
  } moments[] = {
      {"the new file is being written beside the old", IN_CREATE,
       [](const std::string& name) { return name.starts_with("lu") && name.ends_with(".tmp"); }},
      {"the new file has replaced the old", IN_MOVED_TO,
       [](const std::string& name) { return name == "big.ods"; }},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.moment);
    const auto file = open_workbook_file(path, soon());
    file->workbook().run_macro("Mark");
    const DirectoryWatch watch(dir_, m.event);
    std::atomic<bool> saved{false};
    std::thread saving([&] {
      try {
        file->save();
      } catch (const Error& e) {
        EXPECT_TRUE(e.is_workbook_gone()) << e.what();
      }
      saved = true;
    });
    EXPECT_TRUE(watch.wait_for(m.names, saved)) << "the office saved without it";
    file->abandon();
    saving.join();
    file->close();
    EXPECT_THAT(files_in(dir_), ::testing::ElementsAre("big.ods")) << "no lock, no temporary file";
    EXPECT_TRUE(zip_is_whole(path));
    const CellValue saved_mark = saved_a1(path);
    if (read_bytes(path) == before) {
      EXPECT_EQ(saved_mark, CellValue());
      std::cout << "killed when " << m.moment << ": the old file\n";
    } else {
      EXPECT_EQ(saved_mark, CellValue("mark"));
      std::cout << "killed when " << m.moment << ": the new file\n";
    }
    fs::remove(path);
    write_bytes(path, before);
  }
}

// Every wait ends by the deadline: the office start (a program in place of
// soffice.bin that never answers: a pipe nobody serves), the load (a
// deadline that has passed before it, in a private office and in the
// user's), and a macro that never returns ends when the run is given up.
TEST_F(WorkbookFile, WaitsEndByTheDeadlineAndWhenTheRunIsGivenUp) {
  const std::string path = make_workbook("book.ods");
  const std::string before = read_bytes(path);
  const auto too_late = [&](std::chrono::milliseconds bound) {
    const auto start = std::chrono::steady_clock::now();
    try {
      open_workbook_file(path, start + bound);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr("時間内に"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound + 5s);
  };
  {
    SCOPED_TRACE("an office that never answers");
    const std::string mute = kWork + "/mute-office";
    write_bytes(mute, "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(mute, fs::perms::owner_all);
    office::set_office_program_for_tests(mute);
    for (const auto bound : {0ms, 300ms}) too_late(bound);
    office::set_office_program_for_tests("");
    EXPECT_THAT(private_leftovers(), ::testing::IsEmpty());
  }
  {
    SCOPED_TRACE("a private office, past the deadline");
    too_late(0ms);
  }
  {
    SCOPED_TRACE("the user's office, past the deadline");
    use_users_office();
    forget_users_office();
    too_late(0ms);
    no_office();
  }
  EXPECT_EQ(read_bytes(path), before);
  for (const bool users : {false, true}) {
    SCOPED_TRACE(users ? "the user's office" : "a private office");
    if (users) {
      use_users_office();
      forget_users_office();
    }
    fs::remove(kSleeping);
    const auto file = open_workbook_file(path, soon());
    std::chrono::steady_clock::time_point given_up;
    std::thread giving_up([&] {
      // Given up once the macro runs, however long it takes to get there.
      for (auto waited = 0ms; !fs::exists(kSleeping) && waited < 15s; waited += 10ms) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(fs::exists(kSleeping)) << "the macro did not start";
      given_up = std::chrono::steady_clock::now();
      file->abandon();
    });
    EXPECT_THROW(file->workbook().run_macro("Sleepy"), Error);
    giving_up.join();
    EXPECT_LT(std::chrono::steady_clock::now() - given_up, 15s);
    file->close();
    EXPECT_EQ(read_bytes(path), before);
  }
  EXPECT_THAT(files_in(dir_), ::testing::ElementsAre("book.ods"));
}

// The user opens the file while a run has it hidden in their office (File >
// Open, a double click): the office hands them the run's very document. It is
// theirs from then on: the run never closes it, even when given up.
TEST_F(WorkbookFile, ADocumentTheUserOpensDuringTheRunStaysOpenAsTheirs) {
  const std::string path = make_workbook("book.ods");
  const std::string before = read_bytes(path);
  use_users_office();
  for (const bool given_up : {false, true}) {
    SCOPED_TRACE(given_up ? "given up" : "closed");
    const auto file = open_workbook_file(path, soon());
    file->workbook().run_macro("Mark");
    EXPECT_FALSE(file->shown_to_user());
    const office::ModelRef users(
        css::frame::Desktop::create(users_office()->context())
            ->loadComponentFromURL(office::to_ou(office::file_url(path)), "_default", 0, {}),
        UNO_QUERY_THROW);
    Reference<css::text::XText>(first_sheet(users)->getCellByPosition(0, 1), UNO_QUERY_THROW)
        ->setString(office::to_ou("typed"));
    EXPECT_TRUE(file->shown_to_user());
    if (given_up) file->abandon();
    file->close();
    const auto still = office::find_open(users_office()->context(), office::file_url(path));
    ASSERT_TRUE(still.is());
    EXPECT_EQ(office::to_utf8(Reference<css::text::XText>(
                                  first_sheet(still)->getCellByPosition(0, 1), UNO_QUERY_THROW)
                                  ->getString()),
              "typed");
    EXPECT_EQ(read_bytes(path), before);
    office::close(still);
    if (given_up) forget_users_office();  // the run's connection was given up with it
  }
}

// A save that fails names its cause first, in words the user can act on, and
// the office's own words after it, without its source locations.
TEST_F(WorkbookFile, AFailedSaveSaysWhy) {
  const std::string small = dir_ + "/small";
  fs::create_directories(small);
  if (std::system(("mount -t tmpfs -o size=3m tmpfs '" + small + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { std::system(("umount '" + at + "'").c_str()); }
  } unmount{small};
  const std::string path = small + "/book.ods";
  fs::copy_file(make_workbook("book.ods"), path);
  const std::string before = read_bytes(path);
  const auto file = open_workbook_file(path, soon());
  file->workbook().run_macro("Mark");
  // The disk fills up while the run works.
  {
    std::ofstream filler(small + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  try {
    file->save();
    ADD_FAILURE() << "saved";
  } catch (const Error& e) {
    EXPECT_THAT(e.description(),
                HasSubstr("を保存できませんでした: ディスクの空き容量が足りません"));
    EXPECT_THAT(e.description(), HasSubstr("（LibreOffice: "));
    EXPECT_THAT(e.description(), ::testing::Not(HasSubstr("sfx2/source")));
    EXPECT_TRUE(e.may_pass());
  }
  file->close();
  EXPECT_EQ(read_bytes(path), before);
}

}  // namespace
}  // namespace marrowfen::testing
