// Scheduling on Windows, through the Task Scheduler's COM interface, in a
// folder of the tests' own. Under wine the Task Scheduler keeps a task's
// registration and settings but no trigger, action or logon type, and cannot
// enumerate a folder: those checks run only where the definition gives them
// back (a real Windows). The workbooks lie in a folder with Japanese letters,
// a space and a `%`; their own names and the tasks' are plain letters, as
// wine's task service, which writes a file per task, may run in a locale
// whose file names hold no Japanese.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/utf16.h"
#include "schedule/schedule-taskscheduler-win32.h"
#include "schedule/task_text.h"

namespace marrowfen {
namespace {

using excel::ComPtr;
namespace fs = std::filesystem;

const std::wstring kFolder = L"MarrowfenTest";
const char kPrefix[] = "refresh";
const wchar_t* const kWorkbooks[] = {L"portfolio 100% #1.xlsx", L"last year.xlsx"};

std::wstring take(BSTR text) {
  std::wstring out = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
  SysFreeString(text);
  return out;
}

// The Task Scheduler as the tests look into it, past the scheduler's code.
class TaskService {
 public:
  TaskService() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                     reinterpret_cast<void**>(service_.put()));
    VARIANT none;
    VariantInit(&none);
    if (service_) service_->Connect(none, none, none, none);
  }
  ~TaskService() {
    service_ = {};
    CoUninitialize();
  }

  HRESULT folder(ComPtr<ITaskFolder>& out, const std::wstring& path = L"\\" + kFolder) {
    BSTR name = SysAllocString(path.c_str());
    const HRESULT hr = service_->GetFolder(name, out.put());
    SysFreeString(name);
    return hr;
  }
  // A task by its full path, looked up from the root.
  HRESULT task(const std::wstring& path, ComPtr<IRegisteredTask>& out) {
    ComPtr<ITaskFolder> root;
    const HRESULT hr = folder(root, L"\\");
    if (FAILED(hr)) return hr;
    BSTR name = SysAllocString(path.c_str());
    const HRESULT found = root->GetTask(name, out.put());
    SysFreeString(name);
    return found;
  }

 private:
  ComPtr<ITaskService> service_;
};

// Where wine and Windows keep the folder's tasks, one file each.
std::wstring tasks_folder() {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  return std::wstring(system) + L"\\Tasks\\" + kFolder;
}

std::vector<std::wstring> task_files() {
  std::vector<std::wstring> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(tasks_folder(), ignored)) {
    names.push_back(entry.path().filename().wstring());
  }
  return names;
}

std::wstring name_in(const Schedule& schedule) {
  const std::wstring where = to_wide(schedule.where);
  return where.substr(where.find_last_of(L'\\') + 1);
}

class TaskSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = fs::path(temp) / L"マローフェン 100% テスト";
    remove_tasks();  // of a run that ended half way
    CreateDirectoryW(folder_.c_str(), nullptr);
    ASSERT_TRUE(fs::is_directory(folder_)) << GetLastError();
    workbook_ = make_workbook(kWorkbooks[0]);
    program_ = running_program_path();
  }
  void TearDown() override { remove_tasks(); }

  // The tests' tasks, by their workbooks' paths: wine cannot list them.
  void remove_tasks() {
    for (const wchar_t* name : kWorkbooks) {
      try {
        TaskScheduler(kFolder, kPrefix).remove(to_utf8((folder_ / name).wstring()));
      } catch (const Error&) {
      }
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string make_workbook(const std::wstring& name) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << "a workbook";
    return to_utf8(path.wstring());
  }

  fs::path folder_;
  std::string workbook_;
  std::string program_;
  TaskService service_;
};

TEST_F(TaskSchedulerTest, RegisteredInItsFolderWithItsSettings) {
  const Schedule added = TaskScheduler(kFolder, kPrefix).add(program_, workbook_, {6, 45});
  EXPECT_EQ(fs::path(to_wide(added.workbook)).parent_path().filename().wstring(),
            L"マローフェン 100% テスト");
  EXPECT_EQ(fs::path(to_wide(added.workbook)).filename().wstring(), kWorkbooks[0]);
  EXPECT_EQ(added.at, (DailyTime{6, 45}));
  const std::wstring name = name_in(added);
  EXPECT_EQ(to_wide(added.where), L"\\" + kFolder + L"\\" + name);
  EXPECT_EQ(name.rfind(L"refresh portfolio 100% #1.xlsx ", 0), 0u) << to_utf8(name);
  EXPECT_EQ(name.size(), std::wstring(L"refresh portfolio 100% #1.xlsx 0123456789ab").size());

  // Found by its name in the folder, and by its full path from the root.
  ComPtr<ITaskFolder> folder;
  ASSERT_EQ(service_.folder(folder), S_OK);
  ComPtr<IRegisteredTask> by_name, by_path;
  BSTR bare = SysAllocString(name.c_str());
  EXPECT_EQ(folder->GetTask(bare, by_name.put()), S_OK);
  SysFreeString(bare);
  ASSERT_EQ(service_.task(to_wide(added.where), by_path), S_OK);
  EXPECT_EQ(task_files(), std::vector<std::wstring>{name});

  BSTR xml_text = nullptr;
  ASSERT_EQ(by_path->get_Xml(&xml_text), S_OK);
  const std::string xml = to_utf8(take(xml_text));
  for (const char* kept : {"<StartWhenAvailable>true</StartWhenAvailable>",
                           "<ExecutionTimeLimit>PT8H30M</ExecutionTimeLimit>",
                           "<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
                           "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
                           "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"}) {
    EXPECT_NE(xml.find(kept), std::string::npos) << kept << "\n" << xml;
  }

  // The workbook comes back exactly, spaces, Japanese letters and `%`.
  ComPtr<ITaskDefinition> definition;
  ComPtr<IRegistrationInfo> info;
  ASSERT_EQ(by_path->get_Definition(definition.put()), S_OK);
  ASSERT_EQ(definition->get_RegistrationInfo(info.put()), S_OK);
  BSTR text = nullptr;
  ASSERT_EQ(info->get_Documentation(&text), S_OK);
  EXPECT_EQ(to_utf8(take(text)), added.workbook);
  ASSERT_EQ(info->get_Description(&text), S_OK);
  EXPECT_EQ(take(text),
            L"Marrowfen がブック " + to_wide(added.workbook) + L" を毎日 06:45 に更新します");

  // What wine does not keep, checked where it is kept.
  ComPtr<ITriggerCollection> triggers;
  ASSERT_EQ(definition->get_Triggers(triggers.put()), S_OK);
  LONG count = 0;
  if (triggers->get_Count(&count) == E_NOTIMPL) {
    std::cout << "[ wine    ] no trigger, action or logon type kept: not checked\n";
    return;
  }
  ASSERT_EQ(count, 1);
  ComPtr<ITrigger> trigger;
  ComPtr<IDailyTrigger> daily;
  ASSERT_EQ(triggers->get_Item(1, trigger.put()), S_OK);
  ASSERT_EQ(trigger->QueryInterface(IID_IDailyTrigger, reinterpret_cast<void**>(daily.put())),
            S_OK);
  short interval = 0;
  EXPECT_EQ(daily->get_DaysInterval(&interval), S_OK);
  EXPECT_EQ(interval, 1);
  ASSERT_EQ(daily->get_StartBoundary(&text), S_OK);
  EXPECT_EQ(take(text).substr(10, 9), L"T06:45:00");
  ComPtr<IActionCollection> actions;
  ComPtr<IAction> action;
  ComPtr<IExecAction> exec;
  ASSERT_EQ(definition->get_Actions(actions.put()), S_OK);
  ASSERT_EQ(actions->get_Item(1, action.put()), S_OK);
  ASSERT_EQ(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(exec.put())), S_OK);
  ASSERT_EQ(exec->get_Path(&text), S_OK);
  EXPECT_EQ(to_utf8(take(text)), program_);
  ASSERT_EQ(exec->get_Arguments(&text), S_OK);
  EXPECT_EQ(to_utf8(take(text)), "--workbook " + windows_argument(added.workbook));
  ComPtr<IPrincipal> principal;
  ASSERT_EQ(definition->get_Principal(principal.put()), S_OK);
  TASK_LOGON_TYPE logon{};
  ASSERT_EQ(principal->get_LogonType(&logon), S_OK);
  EXPECT_EQ(logon, TASK_LOGON_INTERACTIVE_TOKEN);
  TASK_RUNLEVEL_TYPE level{};
  ASSERT_EQ(principal->get_RunLevel(&level), S_OK);
  EXPECT_EQ(level, TASK_RUNLEVEL_LUA);
}

TEST_F(TaskSchedulerTest, SchedulingAgainReplacesTheTime) {
  TaskScheduler scheduler(kFolder, kPrefix);
  const Schedule first = scheduler.add(program_, workbook_, {7, 30});
  // The same file in other letters and through `..`: the same task.
  const std::wstring other =
      (folder_ / L".." / folder_.filename() / L"PORTFOLIO 100% #1.Xlsx").wstring();
  const Schedule second = scheduler.add(program_, to_utf8(other), {21, 0});
  EXPECT_EQ(second.where, first.where);
  EXPECT_EQ(second.workbook, first.workbook);
  EXPECT_EQ(task_files(), std::vector<std::wstring>{name_in(first)});
  ComPtr<IRegisteredTask> task;
  ASSERT_EQ(service_.task(to_wide(second.where), task), S_OK);
  BSTR xml = nullptr;
  ASSERT_EQ(task->get_Xml(&xml), S_OK);
  const std::wstring text = take(xml);
  EXPECT_NE(text.find(L"を毎日 21:00 に更新します"), std::wstring::npos);
  EXPECT_EQ(text.find(L"07:30"), std::wstring::npos);
}

TEST_F(TaskSchedulerTest, RemovedWithTheFolderWhenItIsTheLast) {
  TaskScheduler scheduler(kFolder, kPrefix);
  const std::string other = make_workbook(kWorkbooks[1]);
  const Schedule first = scheduler.add(program_, workbook_, {7, 30});
  const Schedule second = scheduler.add(program_, other, {8, 0});
  EXPECT_EQ(task_files().size(), 2u);

  EXPECT_TRUE(scheduler.remove(workbook_));
  ComPtr<IRegisteredTask> task;
  EXPECT_EQ(service_.task(to_wide(first.where), task), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(task_files(), std::vector<std::wstring>{name_in(second)});
  EXPECT_FALSE(scheduler.remove(workbook_));

  // The workbook deleted since: its schedule still goes by its path.
  fs::remove(to_wide(other));
  EXPECT_TRUE(scheduler.remove(other));
  ComPtr<ITaskFolder> folder;
  EXPECT_EQ(service_.folder(folder), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(fs::exists(tasks_folder()));
  EXPECT_FALSE(scheduler.remove(other));
}

TEST_F(TaskSchedulerTest, ListedOrSaidWhyNot) {
  TaskScheduler scheduler(kFolder, kPrefix);
  EXPECT_TRUE(scheduler.list().empty());  // no folder yet
  const Schedule added = scheduler.add(program_, workbook_, {7, 30});
  try {
    const auto listed = scheduler.list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].workbook, added.workbook);
    EXPECT_EQ(listed[0].at, added.at);
    EXPECT_EQ(listed[0].where, added.where);
  } catch (const Error& e) {
    // wine: GetTasks gives a collection that cannot count or give its items.
    EXPECT_EQ(e.description(), "タスク スケジューラのフォルダー \\" + to_utf8(kFolder) +
                                   " のタスクを一覧できません（エラー 0x80004001）");
  }
}

TEST_F(TaskSchedulerTest, RemoveAllEmptiesTheFolderOrSaysWhyNot) {
  TaskScheduler scheduler(kFolder, kPrefix);
  EXPECT_EQ(scheduler.remove_all(), 0);
  scheduler.add(program_, workbook_, {7, 30});
  scheduler.add(program_, make_workbook(kWorkbooks[1]), {8, 0});
  try {
    EXPECT_EQ(scheduler.remove_all(), 2);
    EXPECT_FALSE(fs::exists(tasks_folder()));
  } catch (const Error& e) {
    EXPECT_EQ(e.description(),
              "タスク スケジューラのフォルダー \\" + to_utf8(kFolder) +
                  " のタスクを一覧できないため、削除できません（エラー 0x80004001）");
    EXPECT_EQ(task_files().size(), 2u);
  }
}

TEST_F(TaskSchedulerTest, RefusesAndRegistersNothing) {
  TaskScheduler scheduler(kFolder, kPrefix);
  const std::string missing = to_utf8((folder_ / L"無い.xlsx").wstring());
  // Beside the folder: the `%` of its name would pair with the first one here.
  const fs::path variable = folder_.parent_path() / L"marrowfen %WINDIR% test.xlsx";
  std::ofstream(variable, std::ios::binary) << "a workbook";
  const std::string expanded = to_utf8(variable.wstring());
  const struct {
    std::string program, workbook, said;
  } cases[] = {
      {program_, missing, "ブックのファイルが見つかりません: " + missing},
      {program_, to_utf8(folder_.wstring()),
       "「" + to_utf8(folder_.wstring()) + "」はブックのファイルではありません"},
      {program_, expanded,
       "ブックのパス " + expanded +
           " には、タスク スケジューラが起動のときに環境変数の値に置き換える部分（%名前%）が"
           "あるため、定時更新に登録できません。フォルダーかファイルの名前を変えてください"},
      {to_utf8((folder_ / L"無い.exe").wstring()), workbook_,
       "定時更新で起動するプログラム " + to_utf8((folder_ / L"無い.exe").wstring()) +
           " が見つかりません"},
  };
  for (const auto& c : cases) {
    try {
      scheduler.add(c.program, c.workbook, {7, 30});
      ADD_FAILURE() << c.workbook;
    } catch (const Error& e) {
      EXPECT_EQ(e.description(), c.said);
    }
  }
  fs::remove(variable);
  ComPtr<ITaskFolder> folder;
  EXPECT_EQ(service_.folder(folder), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST(TaskTextTest, TaskNamesHoldNoCharacterATaskNameCannot) {
  const struct {
    const char* file;
    const char* name;
  } cases[] = {
      {"ポートフォリオ.xlsx", "更新 ポートフォリオ.xlsx 0123456789ab"},
      {"a:b*c?d\"e<f>g|h/i\\j.xlsm", "更新 a_b_c_d_e_f_g_h_i_j.xlsm 0123456789ab"},
      {"tab\there.xlsx", "更新 tab_here.xlsx 0123456789ab"},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五"
       "六七八九十一二三四五六七八九十一二三.xlsx",
       "更新 一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二"
       "三四五六七八九十一二三四五六七八九十… 0123456789ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(task_name(c.file, "0123456789ab"), c.name);
}

TEST(TaskTextTest, ArgumentsComeBackThroughCommandLineToArgvW) {
  for (const std::string path : {"C:\\Users\\me\\書類\\株&債 100% ポートフォリオ.xlsx",
                                 "\\\\server\\共有\\株 ^ ! ; , = .xlsx", "C:\\dir with space\\",
                                 "C:\\a\\\\b\\\\\\", "a\"b", "a\\\"b", "\"", "", "tab\there"}) {
    const std::wstring line = L"\"C:\\Program Files\\マローフェン\\Marrowfen.exe\" --workbook " +
                              to_wide(windows_argument(path)) + L" --after";
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 4) << path;
    EXPECT_EQ(to_utf8(argv[2]), path);
    EXPECT_EQ(std::wstring(argv[3]), L"--after");
    LocalFree(argv);
  }
}

TEST(RunningProgramTest, IsThisTestByItsFullPath) {
  const std::wstring path = to_wide(running_program_path());
  EXPECT_EQ(fs::path(path).filename().wstring(), L"win32_schedule_tests.exe");
  EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(path[1], L':');
}

}  // namespace
}  // namespace marrowfen
