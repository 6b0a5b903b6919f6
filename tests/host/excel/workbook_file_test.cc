// A workbook file refreshed with nobody at the screen, against the fake
// application: the file checked before anything opens it; opened in a new
// invisible instance of its own (started through the class as Excel is),
// saved, closed and quit with nothing of it left; found open in the user's
// Excel however its path is written, refreshed there, saved only by the
// caller's choice and never closed; refused where it cannot be saved safely;
// and given up from another thread when its time is up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "excel_fixture.h"
#include "guard/run_guard.h"
#include "host/excel/excel_workbook_file.h"
#include "host/excel/sync_folders.h"
#include "host/excel/text.h"
#include "host/excel/workbook_path.h"
#include "sync_entries.h"
#include "temp_folder.h"

namespace marrowfen::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What the file holds before any run.
const std::string kOriginal = "PK\x03\x04 the workbook as it was";

std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.description();
  }
  return "(no failure)";
}

// The failure `f` ends in, or nothing.
std::optional<Error> error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  return std::nullopt;
}

std::chrono::steady_clock::time_point in_a_minute() {
  return std::chrono::steady_clock::now() + std::chrono::minutes(1);
}

// Runs `work` on a thread of its own while this one serves the fake's calls
// (the fake's objects live in this thread's apartment), until it is done.
void from_another_thread(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread other([&] {
    work();
    done = true;
  });
  while (!done) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(5);
  }
  other.join();
}

class WorkbookFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<WorkbookFile> open(
      const std::wstring& as_written,
      std::chrono::steady_clock::time_point deadline = in_a_minute()) {
    excel::FileOptions options = starter.options();
    options.sync_folders = sync.key();
    return excel::open_workbook_file(excel::to_utf8(as_written), deadline, options);
  }
  std::string file_now() { return folder.read(L"Pellucine.xlsm"); }

  ComScope com;
  TempFolder folder;
  World w;  // the workbook the file holds
  std::wstring path = folder.write(L"Pellucine.xlsm", kOriginal);
  FakeExcelStarter starter{w.host, path};
  SyncEntries sync;  // none unless a test adds them
};

// The user's own Excel is on screen with another workbook: it is left alone.
TEST_F(WorkbookFileTest, OpensInANewInvisibleInstanceThenSavesClosesAndQuits) {
  World users_book;
  users_book.host.data("取引履歴").name = "Sheet1";
  FakeExcelState users(users_book.host);
  RegisteredFakeExcel users_excel(users, {true, false, FakePresence::Window::kVisible});

  auto file = open(path);
  ASSERT_EQ(starter.started.size(), 1u);
  FakeExcelState& ours = *starter.started[0];
  EXPECT_FALSE(ours.visible);
  EXPECT_THAT(ours.application_puts,
              ElementsAre(L"Visible=False", L"DisplayAlerts=False", L"ScreenUpdating=False",
                          L"AskToUpdateLinks=False", L"AutomationSecurity=1"));
  EXPECT_THAT(ours.opened, ElementsAre(path + L" UpdateLinks=0 ReadOnly=False "
                                              L"IgnoreReadOnlyRecommended=True Notify=False "
                                              L"AddToMru=False Password=(given) "
                                              L"WriteResPassword=(given)"));
  EXPECT_FALSE(file->was_open());
  EXPECT_FALSE(file->had_unsaved_changes());

  Workbook& book = file->workbook();
  EXPECT_EQ(book.sheet_at(1)->name(), "取引履歴");
  EXPECT_EQ(book.identity(), excel::to_utf8(path));
  EXPECT_EQ(book.application(), "excel:" + std::to_string(GetCurrentProcessId()));
  book.sheet("保有株管理")->set("A2", 155.12);
  book.run_macro("py保有株管理ソート");
  EXPECT_EQ(file_now(), kOriginal);

  file->save();
  EXPECT_EQ(ours.saves, 1);
  EXPECT_THAT(file_now(), HasSubstr("保有株管理!A2=155.12"));
  file->close();
  EXPECT_TRUE(ours.closed);
  EXPECT_TRUE(ours.quit);
  EXPECT_EQ(ours.live_objects, 0);
  EXPECT_FALSE(ours.killed);
  EXPECT_EQ(ours.saves, 1);
  // One of Excel's options, which it keeps for the user when it ends: put
  // back before Quit.
  EXPECT_EQ(ours.application_puts.back(), L"AskToUpdateLinks=True");
  file->close();  // once is enough

  EXPECT_THAT(users.application_puts, IsEmpty());
  EXPECT_THAT(users.opened, IsEmpty());
  EXPECT_TRUE(users.visible);
  EXPECT_THAT(users_book.host.trace(), IsEmpty());
}

// Excel saves by writing a new file and renaming it over the old one: a
// link would be replaced by a plain file and the file it points to left
// as it was. The file the link points to is opened instead.
TEST_F(WorkbookFileTest, ALinkIsOpenedAsTheFileItPointsTo) {
  const std::wstring link = folder.path() + L"リンク.xlsm";
  // wine 8 answers that it made the link, and makes none.
  if (!CreateSymbolicLinkW(link.c_str(), path.c_str(), 0) ||
      GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links here";
  }
  auto file = open(link);
  DeleteFileW(link.c_str());
  ASSERT_EQ(starter.started.size(), 1u);
  ASSERT_EQ(starter.started[0]->opened.size(), 1u);
  EXPECT_TRUE(starter.started[0]->opened[0].starts_with(path + L" "))
      << excel::to_utf8(starter.started[0]->opened[0]);
}

// A run that failed ends without saving, by close() or by its end alone: the
// file is byte for byte what it was, and nothing of the instance is left.
// An instance that does not end once quit (a reference still held, a box
// nobody sees) is ended from outside.
struct Ending {
  const char* name;
  bool quit_ignored;
  bool sheet_kept;  // the caller still holds a sheet when it closes
  bool by_close;    // else by dropping the file
  bool killed;
};

const Ending kEndings[] = {
    {"Closed", false, false, true, false},
    {"Dropped", false, false, false, false},
    {"QuitIgnored", true, false, true, true},
    {"ASheetStillHeld", false, true, true, true},
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class WorkbookFileEnding : public WorkbookFileTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(WorkbookFileEnding, LeavesTheFileAsItWasAndNoInstance) {
  const Ending& e = GetParam();
  starter.prepare = [&](FakeExcelState& s) { s.quit_ignored = e.quit_ignored; };
  auto file = open(path);
  auto holdings = file->workbook().sheet("保有株管理");
  holdings->set("A2", 155.12);
  if (!e.sheet_kept) holdings.reset();
  if (e.by_close) {
    file->close();
  } else {
    file.reset();
  }
  FakeExcelState& ours = *starter.started.at(0);
  EXPECT_TRUE(ours.closed);
  EXPECT_EQ(ours.saves, 0);
  EXPECT_EQ(ours.killed, e.killed);
  EXPECT_EQ(file_now(), kOriginal);
  holdings.reset();
  file.reset();
  EXPECT_EQ(ours.live_objects, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, WorkbookFileEnding, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

// Excel opens a file that another user or computer has open read-only,
// without a word: refused, and the instance closed and quit.
TEST_F(WorkbookFileTest, ALockedFileIsRefused) {
  starter.prepare = [](FakeExcelState& s) { s.open_read_only = true; };
  const auto failure = error_of([&] { open(path); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_THAT(failure->description(),
              HasSubstr("ほかの人かほかのコンピューターの Excel が開いているため"));
  EXPECT_TRUE(failure->may_pass());
  FakeExcelState& ours = *starter.started.at(0);
  EXPECT_TRUE(ours.closed);
  EXPECT_TRUE(ours.quit);
  EXPECT_EQ(ours.live_objects, 0);
  EXPECT_EQ(file_now(), kOriginal);
}

// Refused before anything is started.
struct Refusal {
  const char* name;
  std::function<std::wstring(TempFolder&)> path;  // as written on the command line
  const char* expected;
};

const Refusal kRefusals[] = {
    {"Missing", [](TempFolder& f) { return f.path() + L"ない.xlsm"; }, "」が見つかりません"},
    {"MissingFolder", [](TempFolder& f) { return f.path() + L"ない\\Pellucine.xlsm"; },
     "」が見つかりません"},
    {"AFolder", [](TempFolder& f) { return f.path(); }, "」はフォルダーです"},
    {"NotAWorkbook", [](TempFolder& f) { return f.write(L"Pellucine.ods", "x"); },
     "」は Excel のブックのファイルではありません"},
    {"NoExtension", [](TempFolder& f) { return f.write(L"Pellucine", "x"); },
     "」は Excel のブックのファイルではありません"},
    {"ReadOnly",
     [](TempFolder& f) {
       const std::wstring p = f.write(L"読み取り専用.xlsx", "x");
       SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY);
       return p;
     },
     "」は読み取り専用のため、更新を保存できません"},
    {"Empty", [](TempFolder&) { return std::wstring(); }, "ブックのファイルが指定されていません"},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class WorkbookFileRefusal : public WorkbookFileTest,
                            public ::testing::WithParamInterface<Refusal> {};

TEST_P(WorkbookFileRefusal, StartsNothing) {
  const Refusal& r = GetParam();
  const std::wstring as_written = r.path(folder);
  const auto failure = error_of([&] { open(as_written); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_THAT(failure->description(), HasSubstr(r.expected));
  EXPECT_FALSE(failure->may_pass());  // a later try meets the same file
  EXPECT_THAT(starter.started, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Paths, WorkbookFileRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's Excel has the file open, with another workbook in front; the
// path is written another way. It is refreshed there: the caller saves it
// only when it had no unsaved changes (and the question a save may ask is
// kept off the user's screen meanwhile), it is never closed, and the user
// gets the window in front back.
struct OpenCase {
  const char* name;
  bool saved;  // before the run
  std::function<std::wstring(const std::wstring& folder)> as_written;
};

std::wstring upper(std::wstring s) {
  CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

const OpenCase kOpenCases[] = {
    {"UnmodifiedOtherLetterCase", true,
     [](const std::wstring& f) { return upper(f + L"pellucine.XLSM"); }},
    {"UnmodifiedThroughDotDot", true,
     [](const std::wstring& f) { return f + L"sub\\..\\Pellucine.xlsm"; }},
    {"WithUnsavedChanges", false, [](const std::wstring& f) { return f + L"Pellucine.xlsm"; }},
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class WorkbookFileOpen : public WorkbookFileTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(WorkbookFileOpen, IsRefreshedInTheUsersExcel) {
  const OpenCase& c = GetParam();
  World household;
  FakeExcelState users(w.host);
  users.folder = folder.path();
  users.file_backed = true;
  users.saved = c.saved;
  users.other_books.push_back({&household.host, L"家計簿.xlsx"});
  users.active_book = 1;
  RegisteredFakeExcel users_excel(users, {false, false, FakePresence::Window::kVisible});

  auto file = open(c.as_written(folder.path()));
  EXPECT_THAT(starter.started, IsEmpty());
  EXPECT_TRUE(file->was_open());
  EXPECT_EQ(file->had_unsaved_changes(), !c.saved);
  Workbook& book = file->workbook();
  book.sheet("保有株管理")->set("A2", 155.12);
  book.run_macro("py保有株管理ソート");
  if (!file->had_unsaved_changes()) {
    file->save();
    EXPECT_EQ(users.saves, 1);
    EXPECT_THAT(file_now(), HasSubstr("保有株管理!A2=155.12"));
    EXPECT_THAT(users.application_puts, ElementsAre(L"DisplayAlerts=False", L"DisplayAlerts=True"));
    EXPECT_TRUE(users.display_alerts);
  }
  file->close();
  EXPECT_FALSE(users.closed);
  EXPECT_FALSE(users.quit);
  EXPECT_EQ(users.active_book, 1);
  EXPECT_THAT(users.runs_behind, IsEmpty());
  if (!c.saved) {
    EXPECT_EQ(users.saves, 0);
    EXPECT_EQ(file_now(), kOriginal);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkbookFileOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Open where it cannot be refreshed and saved safely: refused, nothing
// started, nothing written.
struct OpenRefusal {
  const char* name;
  std::function<void(FakeExcelState&, const std::wstring& folder)> setup;
  FakePresence presence;
  const char* expected;
};

const OpenRefusal kOpenRefusals[] = {
    {"InAnInstanceNobodySees",
     [](FakeExcelState& s, const std::wstring& f) {
       s.folder = f;
       s.visible = false;
     },
     {true, false, FakePresence::Window::kNone},
     "画面に表示されていない Excel で開かれています"},
    {"ReadOnlyInTheUsersExcel",
     [](FakeExcelState& s, const std::wstring& f) {
       s.folder = f;
       s.read_only = true;
     },
     {false, false, FakePresence::Window::kVisible},
     "Excel で読み取り専用として開かれているため"},
    {"TheSameNameFromOneDrive",
     [](FakeExcelState& s, const std::wstring&) {
       s.folder = L"https://d.docs.live.net/0123abcd/Documents/";
     },
     {false, false, FakePresence::Window::kVisible},
     "Web アドレスに当たる同期フォルダーが OneDrive の設定に見つからず"},
};

void PrintTo(const OpenRefusal& r, std::ostream* os) { *os << r.name; }

class WorkbookFileOpenRefusal : public WorkbookFileTest,
                                public ::testing::WithParamInterface<OpenRefusal> {};

TEST_P(WorkbookFileOpenRefusal, StartsNothingAndWritesNothing) {
  const OpenRefusal& r = GetParam();
  FakeExcelState users(w.host);
  r.setup(users, folder.path());
  RegisteredFakeExcel users_excel(users, r.presence);
  const auto failure = error_of([&] { open(path); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_THAT(failure->description(), HasSubstr(r.expected));
  // Whoever holds it may let it go: a later try may find it free.
  EXPECT_TRUE(failure->may_pass());
  EXPECT_THAT(starter.started, IsEmpty());
  EXPECT_FALSE(users.closed);
  EXPECT_THAT(w.host.trace(), IsEmpty());
  EXPECT_EQ(file_now(), kOriginal);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkbookFileOpenRefusal, ::testing::ValuesIn(kOpenRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Past the caller's limit, from another thread: an instance of ours is
// asked to quit and, as the run still holds it, ended from outside; the
// run's next call fails at once; nothing is saved.
TEST_F(WorkbookFileTest, GivenUpEndsAnInstanceOfOurs) {
  auto file = open(path);
  auto holdings = file->workbook().sheet("保有株管理");
  holdings->set("A2", 155.12);
  from_another_thread([&] { file->abandon(); });
  FakeExcelState& ours = *starter.started.at(0);
  EXPECT_TRUE(ours.quit);
  EXPECT_TRUE(ours.killed);
  EXPECT_NE(failure_of([&] { holdings->set("A3", 1.0); }), "(no failure)");
  holdings.reset();
  file->close();
  EXPECT_EQ(ours.saves, 0);
  EXPECT_EQ(file_now(), kOriginal);
}

// The user's Excel is never quit or ended: only the run's calls stop.
TEST_F(WorkbookFileTest, GivenUpLeavesTheUsersExcelAlone) {
  FakeExcelState users(w.host);
  users.folder = folder.path();
  RegisteredFakeExcel users_excel(users, {false, false, FakePresence::Window::kVisible});
  auto file = open(path);
  ASSERT_TRUE(file->was_open());
  auto holdings = file->workbook().sheet("保有株管理");
  from_another_thread([&] { file->abandon(); });
  EXPECT_THAT(failure_of([&] { holdings->set("A2", 155.12); }),
              HasSubstr("時間内に終わらなかった"));
  holdings.reset();
  file->close();
  EXPECT_FALSE(users.quit);
  EXPECT_FALSE(users.closed);
  EXPECT_FALSE(users.killed);
  EXPECT_THAT(w.host.trace(), IsEmpty());
}

// Opening that does not end by the deadline (Excel held by a question in
// the invisible instance, a workbook's own opening macro): the instance is
// given up and the opening refused. The open never ends by itself, so that
// the deadline comes first however slow the machine (the bound on the time
// taken only catches a hang).
TEST_F(WorkbookFileTest, AnOpeningPastTheDeadlineIsGivenUp) {
  starter.prepare = [](FakeExcelState& s) { s.open_takes = std::chrono::hours(1); };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(failure_of([&] { open(path, start + std::chrono::milliseconds(500)); }),
              HasSubstr("を Excel で開く処理が時間内に終わらなかったため、中止しました"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  FakeExcelState& ours = *starter.started.at(0);
  EXPECT_TRUE(ours.killed);
  EXPECT_EQ(ours.live_objects, 0);
  EXPECT_EQ(file_now(), kOriginal);
}

// A workbook on OneDrive or SharePoint, open in the user's Excel under its
// web address, and the file the run is asked for in the folder the sync
// client keeps it in: found through the sync client's entries, refreshed
// there, and known to the run guard by the same key as the file's path.
struct CloudEntry {
  const wchar_t* id;
  const wchar_t* url_namespace;
  const wchar_t* mount_point;  // under the test's folder
};

struct CloudCase {
  const char* name;
  std::vector<CloudEntry> entries;
  const wchar_t* web_folder;    // as Excel's FullName has it, up to the file's name
  const wchar_t* local_folder;  // where the file is, under the test's folder
  // Folders under the test's folder holding another file of the same name,
  // which the workbook must not be taken for.
  std::vector<const wchar_t*> decoys;
};

const CloudCase kCloudCases[] = {
    {"Personal",
     {{L"Personal", L"https://d.docs.live.net/0123abcd/", L"OneDrive"},
      {L"Prefix", L"https://d.docs.live.net/0123abcd/Doc", L"偽"}},
     L"https://d.docs.live.net/0123abcd/Documents/株 2025/",
     L"OneDrive\\Documents\\株 2025",
     {L"偽\\uments\\株 2025"}},
    {"BusinessPercentEncodedWithoutTrailingSlash",
     {{L"Business1", L"https://contoso-my.sharepoint.com/personal/taro_contoso_com/Documents",
       L"OneDrive - Contoso"}},
     L"https://contoso-my.sharepoint.com/personal/taro_contoso_com/Documents/%E6%A0%AA%202025/",
     L"OneDrive - Contoso\\株 2025",
     {}},
    {"AShortcutToAFolderInsideASyncedLibrary",
     {{L"Business1", L"https://contoso.sharepoint.com/sites/Team/Shared%20Documents/",
       L"Contoso\\Team - Documents"},
      {L"Business2", L"https://contoso.sharepoint.com/sites/Team/Shared Documents/予算/",
       L"OneDrive - Contoso\\予算"}},
     L"https://contoso.sharepoint.com/sites/Team/Shared%20Documents/%E4%BA%88%E7%AE%97/",
     L"OneDrive - Contoso\\予算",
     {L"Contoso\\Team - Documents\\予算"}},
    {"AStaleEntryBesideTheCurrentOne",
     {{L"A", L"https://d.docs.live.net/0123abcd/", L"古い OneDrive"},
      {L"B", L"https://d.docs.live.net/0123ABCD", L"OneDrive"}},
     L"https://d.docs.live.net/0123abcd/Documents/",
     L"OneDrive\\Documents",
     {}},
};

void PrintTo(const CloudCase& c, std::ostream* os) { *os << c.name; }

class WorkbookFileInTheCloud : public WorkbookFileTest,
                               public ::testing::WithParamInterface<CloudCase> {};

TEST_P(WorkbookFileInTheCloud, IsFoundByItsWebAddressAndRefreshedThere) {
  const CloudCase& c = GetParam();
  for (const CloudEntry& e : c.entries) {
    sync.add(e.id, e.url_namespace, folder.path() + e.mount_point);
  }
  folder.make_folder(c.local_folder);
  const std::wstring local =
      folder.write(std::wstring(c.local_folder) + L"\\Pellucine.xlsm", kOriginal);
  for (const wchar_t* decoy : c.decoys) {
    folder.make_folder(decoy);
    folder.write(std::wstring(decoy) + L"\\Pellucine.xlsm", "another workbook");
  }
  FakeExcelState users(w.host);
  users.folder = c.web_folder;
  users.file = local;
  users.file_backed = true;
  RegisteredFakeExcel users_excel(users, {false, false, FakePresence::Window::kVisible});

  auto file = open(upper(local));
  EXPECT_THAT(starter.started, IsEmpty());
  ASSERT_TRUE(file->was_open());
  EXPECT_FALSE(file->had_unsaved_changes());
  Workbook& book = file->workbook();
  EXPECT_EQ(book.identity(), excel::to_utf8(local));
  EXPECT_EQ(guard_key(book.identity()), guard_key(excel::to_utf8(upper(local))));
  book.sheet("保有株管理")->set("A2", 155.12);
  file->save();
  file->close();
  EXPECT_FALSE(users.closed);
  EXPECT_THAT(folder.read(std::wstring(c.local_folder) + L"\\Pellucine.xlsm"),
              HasSubstr("保有株管理!A2=155.12"));
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkbookFileInTheCloud, ::testing::ValuesIn(kCloudCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Save returns normally when the workbook's Workbook_BeforeSave cancels it,
// and writes nothing: Saved stays False, and the run fails saying so.
TEST_F(WorkbookFileTest, ASaveThatDidNotHappenIsAFailure) {
  for (const bool in_users_excel : {false, true}) {
    SCOPED_TRACE(in_users_excel ? "in the user's Excel" : "in an instance of ours");
    FakeExcelState users(w.host);
    users.folder = folder.path();
    users.file_backed = true;
    users.before_save_cancels = true;
    std::optional<RegisteredFakeExcel> users_excel;
    if (in_users_excel) {
      users_excel.emplace(users, FakePresence{false, false, FakePresence::Window::kVisible});
    }
    starter.prepare = [](FakeExcelState& s) { s.before_save_cancels = true; };
    auto file = open(path);
    ASSERT_EQ(file->was_open(), in_users_excel);
    file->workbook().sheet("保有株管理")->set("A2", 155.12);
    const auto failure = error_of([&] { file->save(); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_THAT(failure->description(), HasSubstr("保存されませんでした"));
    EXPECT_FALSE(failure->may_pass());
    file->close();
    EXPECT_EQ(file_now(), kOriginal);
  }
}

// No question waits in the invisible instance for an answer nobody gives:
// a workbook with a password to open fails at once, saying so; links to
// other workbooks are left as they are; a file another computer has open
// fails as a read-only open does. Each closes what was opened.
struct Question {
  const char* name;
  std::string contents;  // of the file
  std::function<void(FakeExcelState&)> prepare;
  bool held_elsewhere;   // another program holds the file, as another Excel does
  const char* expected;  // part of the failure, or nullptr: opened
  bool may_pass;
};

// A workbook saved with a password to open is an encrypted package: a
// compound file, not a zip.
const std::string kEncrypted =
    std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "EncryptionInfo";

const Question kQuestions[] = {
    {"APasswordToOpen", kEncrypted, [](FakeExcelState& s) { s.open_password = L"秘密"; }, false,
     "パスワードで保護されているため", false},
    {"APasswordToWrite", kOriginal, [](FakeExcelState& s) { s.write_password = L"秘密"; }, false,
     "を Excel で開けません: 入力したパスワードが間違っています。", false},
    {"LinksToOtherWorkbooks", kOriginal, [](FakeExcelState& s) { s.has_links = true; }, false,
     nullptr, false},
    {"OpenOnAnotherComputer", kOriginal, [](FakeExcelState&) {}, true,
     "ほかの人かほかのコンピューターの Excel が開いているため", true},
};

void PrintTo(const Question& q, std::ostream* os) { *os << q.name; }

class WorkbookFileQuestion : public WorkbookFileTest,
                             public ::testing::WithParamInterface<Question> {};

TEST_P(WorkbookFileQuestion, IsNeverLeftToExcel) {
  const Question& q = GetParam();
  path = folder.write(L"Pellucine.xlsm", q.contents);
  starter.prepare = q.prepare;
  HANDLE held = INVALID_HANDLE_VALUE;
  if (q.held_elsewhere) {
    held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
  }
  std::unique_ptr<WorkbookFile> file;
  const auto failure = error_of([&] { file = open(path); });
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  ASSERT_EQ(starter.started.size(), 1u);
  FakeExcelState& ours = *starter.started[0];
  EXPECT_THAT(ours.prompts, IsEmpty());
  if (q.expected == nullptr) {
    EXPECT_FALSE(failure.has_value()) << failure->description();
    ASSERT_NE(file, nullptr);
    file->close();
  } else {
    ASSERT_TRUE(failure.has_value());
    EXPECT_THAT(failure->description(), HasSubstr(q.expected));
    EXPECT_EQ(failure->may_pass(), q.may_pass);
  }
  EXPECT_TRUE(ours.quit);
  EXPECT_FALSE(ours.killed);
  EXPECT_EQ(ours.live_objects, 0);
  EXPECT_EQ(folder.read(L"Pellucine.xlsm"), q.contents);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkbookFileQuestion, ::testing::ValuesIn(kQuestions),
                         [](const auto& info) { return std::string(info.param.name); });

// DisplayAlerts, set False in the user's Excel for the save, stays so from
// another process until set back: it is set back even when the run is given
// up during the save, or the save fails.
struct SaveEnd {
  const char* name;
  std::function<void(FakeExcelState&, WorkbookFile&)> during_save;
  bool fails;
};

const SaveEnd kSaveEnds[] = {
    {"GivenUpDuringTheSave",
     [](FakeExcelState&, WorkbookFile& f) { from_another_thread([&] { f.abandon(); }); }, false},
    {"TheSaveFails",
     [](FakeExcelState& s, WorkbookFile&) {
       s.save_raises = FakeExcelState::Raised{static_cast<SCODE>(0x800A03ECL),
                                              L"ドキュメントは保存されませんでした。"};
     },
     true},
};

void PrintTo(const SaveEnd& e, std::ostream* os) { *os << e.name; }

class WorkbookFileAlerts : public WorkbookFileTest,
                           public ::testing::WithParamInterface<SaveEnd> {};

TEST_P(WorkbookFileAlerts, AreSetBackInTheUsersExcel) {
  const SaveEnd& e = GetParam();
  FakeExcelState users(w.host);
  users.folder = folder.path();
  users.file_backed = true;
  RegisteredFakeExcel users_excel(users, {false, false, FakePresence::Window::kVisible});
  auto file = open(path);
  ASSERT_TRUE(file->was_open());
  users.during_save = [&] { e.during_save(users, *file); };
  const auto failure = error_of([&] { file->save(); });
  if (e.fails) {
    EXPECT_TRUE(failure.has_value());
  }
  file->close();
  EXPECT_TRUE(users.display_alerts);
  ASSERT_FALSE(users.application_puts.empty());
  EXPECT_EQ(users.application_puts.front(), L"DisplayAlerts=False");
  EXPECT_EQ(users.application_puts.back(), L"DisplayAlerts=True");
  EXPECT_FALSE(users.closed);
}

INSTANTIATE_TEST_SUITE_P(Ends, WorkbookFileAlerts, ::testing::ValuesIn(kSaveEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// The user double-clicks the file while the invisible instance of ours has
// it: Windows hands the file to that instance, which shows its window of
// the workbook. The workbook is the user's from then on: never saved by the
// run over what they may have typed, never closed under them, the instance
// neither quit nor ended, and what the run set on it put back as Excel has
// it for a user.
class WorkbookFileShown : public WorkbookFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WorkbookFileShown, StaysOpenAsTheUsers) {
  const bool given_up = GetParam();
  auto file = open(path);
  ASSERT_EQ(starter.started.size(), 1u);
  FakeExcelState& ours = *starter.started[0];
  ASSERT_FALSE(file->was_open());
  file->workbook().sheet("保有株管理")->set("A2", 155.12);
  EXPECT_FALSE(file->shown_to_user());
  user_opens_the_file(ours);
  EXPECT_TRUE(file->shown_to_user());
  EXPECT_FALSE(file->was_open());
  EXPECT_THAT(failure_of([&] { file->save(); }), HasSubstr("画面に開かれたため、保存していません"));
  if (given_up) from_another_thread([&] { file->abandon(); });
  file->close();
  file.reset();
  EXPECT_FALSE(ours.closed);
  EXPECT_FALSE(ours.quit);
  EXPECT_FALSE(ours.killed);
  EXPECT_EQ(ours.saves, 0);
  EXPECT_TRUE(ours.visible);
  EXPECT_TRUE(ours.user_control);
  EXPECT_TRUE(ours.display_alerts);
  EXPECT_THAT(ours.application_puts,
              ::testing::IsSupersetOf(
                  {std::wstring(L"ScreenUpdating=True"), std::wstring(L"AutomationSecurity=2")}));
  EXPECT_EQ(w.host.cell("保有株管理", "A2"), CellValue(155.12));
  EXPECT_EQ(file_now(), kOriginal);
}

INSTANTIATE_TEST_SUITE_P(ThenTheRun, WorkbookFileShown, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "IsGivenUp" : "Ends"; });

// A second name of the same file (a hard link) is another file to Excel:
// saved under the other name, the link would be broken. The workbook open
// under it is not taken for the file the run was asked for.
TEST_F(WorkbookFileTest, AnotherNameOfTheSameFileIsNotThisFile) {
  const std::wstring other = folder.path() + L"別名.xlsm";
  if (!CreateHardLinkW(other.c_str(), path.c_str(), nullptr)) GTEST_SKIP() << "no hard links here";
  FakeExcelState users(w.host);
  users.folder = folder.path();
  users.book_name = L"別名.xlsm";
  RegisteredFakeExcel users_excel(users, {false, false, FakePresence::Window::kVisible});
  auto file = open(path);
  DeleteFileW(other.c_str());
  EXPECT_FALSE(file->was_open());
  EXPECT_EQ(starter.started.size(), 1u);
}

// The run from the workbook's button never takes the invisible instance a
// run with nobody at the screen has opened the workbook in, though that
// instance enters the workbook in the running object table: it says so.
TEST_F(WorkbookFileTest, TheButtonsRunNeverTakesTheInstanceOfAFileRun) {
  auto file = open(path);
  ASSERT_EQ(starter.started.size(), 1u);
  const std::string failure =
      failure_of([] { excel::attach_excel(fake_options())->active_workbook(); });
  EXPECT_THAT(failure, HasSubstr("画面に表示されていない Excel"));
  EXPECT_THAT(w.host.trace(), IsEmpty());
}

// A save that failed says why where the program can tell (no space left on
// the disk, no permission, the file locked), with Excel's own words after
// it; a lack of space or a lock may pass by a later try. The file is as it
// was.
struct SaveFailure {
  const char* name;
  SCODE scode;                                   // what Excel raises
  std::optional<unsigned long long> free_bytes;  // on the file's volume
  bool read_only;                                // the file, made read-only during the run
  std::vector<const char*> expected;             // parts of the description
  bool may_pass;
};

constexpr SCODE kExcelFailed = static_cast<SCODE>(0x800A03ECL);

const SaveFailure kSaveFailures[] = {
    {"NoSpaceLeft",
     kExcelFailed,
     0,
     false,
     {"空き容量が足りません", "（Excel のメッセージ: ドキュメントは保存されませんでした。"},
     true},
    {"DiskFullByItsCode",
     static_cast<SCODE>(HRESULT_FROM_WIN32(ERROR_DISK_FULL)),
     std::nullopt,
     false,
     {"空き容量が足りません"},
     true},
    {"AReadOnlyFile", kExcelFailed, std::nullopt, true, {"書き込む権限がありません"}, false},
    {"LockedByItsCode",
     static_cast<SCODE>(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)),
     std::nullopt,
     false,
     {"ロックされています"},
     true},
    {"Unknown",
     kExcelFailed,
     std::nullopt,
     false,
     {"」を保存できません: ドキュメントは保存されませんでした。"},
     false},
};

void PrintTo(const SaveFailure& f, std::ostream* os) { *os << f.name; }

class WorkbookFileSaveFailure : public WorkbookFileTest,
                                public ::testing::WithParamInterface<SaveFailure> {};

TEST_P(WorkbookFileSaveFailure, NamesItsCause) {
  const SaveFailure& f = GetParam();
  starter.prepare = [&](FakeExcelState& s) {
    s.save_raises = FakeExcelState::Raised{f.scode, L"ドキュメントは保存されませんでした。"};
  };
  excel::FileOptions options = starter.options();
  options.sync_folders = sync.key();
  options.free_bytes = [&](const std::wstring&) {
    return f.free_bytes ? f.free_bytes : std::optional<unsigned long long>(1ull << 40);
  };
  auto file = excel::open_workbook_file(excel::to_utf8(path), in_a_minute(), options);
  file->workbook().sheet("保有株管理")->set("A2", 155.12);
  if (f.read_only) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  const auto failure = error_of([&] { file->save(); });
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(failure.has_value());
  for (const char* part : f.expected) EXPECT_THAT(failure->description(), HasSubstr(part));
  EXPECT_EQ(failure->may_pass(), f.may_pass);
  file->close();
  EXPECT_EQ(file_now(), kOriginal);
}

INSTANTIATE_TEST_SUITE_P(Causes, WorkbookFileSaveFailure, ::testing::ValuesIn(kSaveFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Two files are one only where the volume, the file's id and its name
// agree; an id of zero says nothing, and the paths are compared instead.
TEST(FileFacts, AreOneFileOnlyByIdAndName) {
  const auto id = [](unsigned long long volume, unsigned char first) {
    excel::FileIdentity identity;
    identity.volume = volume;
    identity.id[0] = first;
    return identity;
  };
  struct Case {
    const char* name;
    excel::FileFacts a, b;
    bool same;
  };
  const Case cases[] = {
      {"SameIdAndName", {id(7, 1), L"C:\\a\\Book.xlsm"}, {id(7, 1), L"D:\\b\\BOOK.XLSM"}, true},
      {"SameIdOtherName", {id(7, 1), L"C:\\a\\Book.xlsm"}, {id(7, 1), L"C:\\a\\Link.xlsm"}, false},
      {"OtherVolume", {id(7, 1), L"C:\\a\\Book.xlsm"}, {id(8, 1), L"C:\\a\\Book.xlsm"}, false},
      {"OtherId", {id(7, 1), L"C:\\a\\Book.xlsm"}, {id(7, 2), L"C:\\a\\Book.xlsm"}, false},
      {"IdZeroSamePath", {id(7, 0), L"C:\\a\\Book.xlsm"}, {id(7, 0), L"c:\\A\\book.xlsm"}, true},
      {"IdZeroOtherPath", {id(7, 0), L"C:\\a\\Book.xlsm"}, {id(7, 0), L"C:\\b\\Book.xlsm"}, false},
      {"NoIdentity", {std::nullopt, L"C:\\a\\Book.xlsm"}, {id(7, 1), L"C:\\a\\Book.xlsm"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(excel::same_file(c.a, c.b), c.same) << c.name;
}

// Where an address lies under the sync client's entries: at a folder's
// boundary only, percent-decoded and without regard to letter case or a
// trailing slash, the most specific entry first.
TEST(SyncFolders, GiveTheLocalPathsOfAnAddressMostSpecificFirst) {
  const std::vector<excel::SyncFolder> folders = {
      {L"https://d.docs.live.net/0123abcd/", L"C:\\Users\\a\\OneDrive\\"},
      {L"https://d.docs.live.net/0123ABCD/Doc", L"C:\\偽"},
      {L"https://contoso.sharepoint.com/sites/Team/Shared%20Documents",
       L"C:\\Users\\a\\Contoso\\Team - Documents"},
      {L"https://contoso.sharepoint.com/sites/Team/Shared Documents/予算/",
       L"C:\\Users\\a\\OneDrive - Contoso\\予算"},
  };
  using ::testing::ElementsAre;
  EXPECT_THAT(
      excel::local_paths_for(L"https://d.docs.live.net/0123ABCD/Documents/株.xlsm", folders),
      ElementsAre(L"C:\\Users\\a\\OneDrive\\Documents\\株.xlsm"));
  EXPECT_THAT(
      excel::local_paths_for(L"https://contoso.sharepoint.com/sites/Team/Shared%20Documents/"
                             L"%E4%BA%88%E7%AE%97/%E6%A0%AA%202025.xlsm",
                             folders),
      ElementsAre(L"C:\\Users\\a\\OneDrive - Contoso\\予算\\株 2025.xlsm",
                  L"C:\\Users\\a\\Contoso\\Team - Documents\\予算\\株 2025.xlsm"));
  EXPECT_THAT(
      excel::local_paths_for(L"https://d.docs.live.net/9876fedc/Documents/株.xlsm", folders),
      IsEmpty());
  EXPECT_THAT(
      excel::local_paths_for(L"https://contoso.sharepoint.com/sites/Teamwork/a.xlsm", folders),
      IsEmpty());
}

}  // namespace
}  // namespace marrowfen::testing
