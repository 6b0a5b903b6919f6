#include "schedule/schedule-taskscheduler-win32.h"

#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/utf16.h"
#include "schedule/schedule_key.h"
#include "schedule/task_text.h"

namespace marrowfen {
namespace {

using excel::ComPtr;

// The run ends itself, its tries again included, before this; the limit only
// keeps a stuck run from holding the next day's start (a new start is ignored
// while one runs). An ISO 8601 duration: "PT8H30M".
std::wstring time_limit() {
  const auto minutes = kScheduledRunLimit.count();
  return L"PT" + std::to_wstring(minutes / 60) + L"H" + std::to_wstring(minutes % 60) + L"M";
}

const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
const HRESULT kPathNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::wstring_view text)
      : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(b_); }
  BSTR get() const { return b_; }
  BSTR* put() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  std::wstring text() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }

 private:
  BSTR b_ = nullptr;
};

// A VARIANT that is released with its scope.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  explicit Variant(std::wstring_view text) : Variant() {
    v_.vt = VT_BSTR;
    v_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  explicit Variant(LONG number) : Variant() {
    v_.vt = VT_I4;
    v_.lVal = number;
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&v_); }
  const VARIANT& get() const { return v_; }

 private:
  VARIANT v_;
};

std::string code(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

void check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) throw Error(what + "（エラー " + code(hr) + "）");
}

// wine's principal is a stub that answers E_NOTIMPL to everything (and keeps
// no logon type); Windows implements it.
void check_principal(HRESULT hr, const std::string& what) {
  if (hr != E_NOTIMPL) check(hr, what);
}

std::wstring full_path(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  const DWORD n =
      GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

// \\?\C:\x -> C:\x, \\?\UNC\server\share -> \\server\share: the form users
// and the program's own arguments use.
std::wstring without_prefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + path.substr(7);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// The workbook file itself, by the name the file system gives it: links
// followed, `..` gone, letters in the case they are stored in.
std::wstring canonical_workbook(const std::string& workbook) {
  const std::wstring wide = to_wide(workbook);
  HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH) {
      throw Error("ブックのファイルが見つかりません: " + workbook);
    }
    throw Error("ブックのファイル " + workbook + " を確かめられません（エラー " +
                std::to_string(error) + "）");
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info);
  std::wstring path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(file);
  if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw Error("「" + workbook + "」はブックのファイルではありません");
  }
  if (n == 0 || n >= path.size()) return full_path(wide);
  path.resize(n);
  return without_prefix(path);
}

// The workbook as it was scheduled, for removing: the file may be gone by now.
std::wstring scheduled_workbook(const std::string& workbook) {
  try {
    return canonical_workbook(workbook);
  } catch (const Error&) {
    return full_path(to_wide(workbook));
  }
}

// Windows compares file names without case, so the key does too.
std::wstring folded(const std::wstring& text) {
  if (text.empty()) return text;
  std::wstring upper(text.size(), L'\0');
  const int n =
      LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()),
                   upper.data(), static_cast<int>(upper.size()));
  return n > 0 ? upper.substr(0, static_cast<std::size_t>(n)) : text;
}

// The Task Scheduler expands %NAME% in a task's program and arguments when it
// starts the task, and there is no way to write a `%` it leaves alone: a path
// in which a variable of this user's would be replaced is refused.
void refuse_expansion(const std::wstring& text, const std::string& what) {
  std::wstring expanded(32768, L'\0');
  const DWORD n =
      ExpandEnvironmentStringsW(text.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
  if (n == 0 || n > expanded.size() || std::wstring(expanded.c_str()) != text) {
    throw Error(what + " " + to_utf8(text) +
                " には、タスク スケジューラが起動のときに環境変数の値に置き換える部分（%名前%）が"
                "あるため、定時更新に登録できません。フォルダーかファイルの名前を変えてください");
  }
}

// The next time of day `at` from now, as the trigger's start: a start already
// past today would count as missed and run at once.
std::wstring first_start(DailyTime at) {
  SYSTEMTIME day{};
  GetLocalTime(&day);
  if (at.hour * 60 + at.minute <= day.wHour * 60 + day.wMinute) {
    FILETIME file{};
    SystemTimeToFileTime(&day, &file);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = file.dwLowDateTime;
    ticks.HighPart = file.dwHighDateTime;
    ticks.QuadPart += 24ull * 60 * 60 * 10'000'000;
    file.dwLowDateTime = ticks.LowPart;
    file.dwHighDateTime = ticks.HighPart;
    FileTimeToSystemTime(&file, &day);
  }
  wchar_t text[32];
  std::swprintf(text, 32, L"%04u-%02u-%02uT%02d:%02d:00", day.wYear, day.wMonth, day.wDay, at.hour,
                at.minute);
  return text;
}

std::optional<DailyTime> time_of(const std::wstring& start_boundary) {
  // YYYY-MM-DDTHH:MM:SS[zone]
  if (start_boundary.size() < 16 || start_boundary[10] != L'T') return std::nullopt;
  try {
    return parse_daily_time(to_utf8(start_boundary.substr(11, 5)));
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::wstring task_name_of(IRegisteredTask* task) {
  Bstr name;
  return SUCCEEDED(task->get_Name(name.put())) ? name.text() : std::wstring();
}

// The workbook stored in the task's documentation, and the time of its first
// trigger; nothing for a task that lacks either.
std::optional<Schedule> read_task(IRegisteredTask* task, const std::wstring& path) {
  ComPtr<ITaskDefinition> definition;
  ComPtr<IRegistrationInfo> info;
  ComPtr<ITriggerCollection> triggers;
  ComPtr<ITrigger> trigger;
  Bstr workbook, start;
  LONG count = 0;
  if (FAILED(task->get_Definition(definition.put())) ||
      FAILED(definition->get_RegistrationInfo(info.put())) ||
      FAILED(info->get_Documentation(workbook.put())) || workbook.text().empty() ||
      FAILED(definition->get_Triggers(triggers.put())) || FAILED(triggers->get_Count(&count)) ||
      count < 1 || FAILED(triggers->get_Item(1, trigger.put())) ||
      FAILED(trigger->get_StartBoundary(start.put()))) {
    return std::nullopt;
  }
  const auto at = time_of(start.text());
  if (!at) return std::nullopt;
  return Schedule{to_utf8(workbook.text()), *at, to_utf8(path)};
}

}  // namespace

TaskScheduler::TaskScheduler(std::wstring folder, std::string name_prefix)
    : folder_(std::move(folder)), name_prefix_(std::move(name_prefix)) {
  uninitialize_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ITaskService, reinterpret_cast<void**>(service_.put()));
  if (SUCCEEDED(hr)) {
    const Variant none;
    hr = service_->Connect(none.get(), none.get(), none.get(), none.get());
  }
  if (FAILED(hr)) {
    service_ = {};
    if (uninitialize_) CoUninitialize();
    throw Error("タスク スケジューラに接続できません（エラー " + code(hr) + "）");
  }
}

TaskScheduler::~TaskScheduler() {
  service_ = {};
  if (uninitialize_) CoUninitialize();
}

std::wstring TaskScheduler::task_path(const std::wstring& task_name) const {
  return L"\\" + folder_ + L"\\" + task_name;
}

std::wstring TaskScheduler::name_of(const std::wstring& workbook) const {
  return to_wide(task_name(to_utf8(workbook.substr(workbook.find_last_of(L"\\/") + 1)),
                           schedule_key(to_utf8(folded(workbook))), name_prefix_));
}

ComPtr<ITaskFolder> TaskScheduler::folder(bool create) {
  const std::string shown = "タスク スケジューラのフォルダー \\" + to_utf8(folder_);
  ComPtr<ITaskFolder> found;
  HRESULT hr = service_->GetFolder(Bstr(L"\\" + folder_).get(), found.put());
  if (SUCCEEDED(hr)) return found;
  if (hr != kPathNotFound && hr != kNotFound) check(hr, shown + " を開けません");
  if (!create) return {};
  ComPtr<ITaskFolder> root;
  check(service_->GetFolder(Bstr(L"\\").get(), root.put()), shown + " を作れません");
  const Variant default_security;
  hr = root->CreateFolder(Bstr(folder_).get(), default_security.get(), found.put());
  if (hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) {
    hr = service_->GetFolder(Bstr(L"\\" + folder_).get(), found.put());
  }
  check(hr, shown + " を作れません");
  return found;
}

bool TaskScheduler::tasks(ITaskFolder* folder, std::vector<ComPtr<IRegisteredTask>>& out,
                          HRESULT& failure) {
  ComPtr<IRegisteredTaskCollection> all;
  LONG count = 0;
  failure = folder->GetTasks(TASK_ENUM_HIDDEN, all.put());
  if (SUCCEEDED(failure)) failure = all->get_Count(&count);
  for (LONG i = 1; SUCCEEDED(failure) && i <= count; ++i) {
    ComPtr<IRegisteredTask> task;
    const Variant index(i);
    failure = all->get_Item(index.get(), task.put());
    if (SUCCEEDED(failure)) out.push_back(task);
  }
  return SUCCEEDED(failure);
}

void TaskScheduler::delete_folder_if_empty() {
  ComPtr<ITaskFolder> target = folder(false);
  if (!target) return;
  std::vector<ComPtr<IRegisteredTask>> left;
  HRESULT failure = S_OK;
  if (tasks(target.get(), left, failure) && !left.empty()) return;
  target = {};
  // A task of another user's, or one that could not be counted (wine),
  // keeps the folder: it only goes when it is empty.
  ComPtr<ITaskFolder> root;
  if (SUCCEEDED(service_->GetFolder(Bstr(L"\\").get(), root.put()))) {
    root->DeleteFolder(Bstr(folder_).get(), 0);
  }
}

Schedule TaskScheduler::add(const std::string& program, const std::string& workbook, DailyTime at) {
  const std::wstring book = canonical_workbook(workbook);
  const std::wstring name = name_of(book);
  const std::wstring path = to_wide(program);
  const std::wstring arguments = L"--workbook " + to_wide(windows_argument(to_utf8(book)));
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw Error("定時更新で起動するプログラム " + program + " が見つかりません");
  }
  refuse_expansion(path, "プログラムの場所");
  refuse_expansion(book, "ブックのパス");

  const std::string failed = "タスク スケジューラに定時更新を登録できません";
  ComPtr<ITaskDefinition> task;
  check(service_->NewTask(0, task.put()), failed);

  // The workbook is kept where list() can read it back, whatever happens to
  // the action (wine keeps no action).
  ComPtr<IRegistrationInfo> info;
  check(task->get_RegistrationInfo(info.put()), failed);
  check(info->put_Author(Bstr(L"Marrowfen").get()), failed);
  check(info->put_Description(Bstr(L"Marrowfen がブック " + book + L" を毎日 " +
                                   to_wide(format_daily_time(at)) + L" に更新します")
                                  .get()),
        failed);
  check(info->put_Documentation(Bstr(book).get()), failed);

  // Only while the user is logged on (Excel needs the desktop), with the
  // user's own rights: no password is stored and no administrator is needed.
  ComPtr<IPrincipal> principal;
  check(task->get_Principal(principal.put()), failed);
  check_principal(principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN), failed);
  check_principal(principal->put_RunLevel(TASK_RUNLEVEL_LUA), failed);

  ComPtr<ITaskSettings> settings;
  check(task->get_Settings(settings.put()), failed);
  check(settings->put_StartWhenAvailable(VARIANT_TRUE), failed);  // a missed day runs later
  check(settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE), failed);
  check(settings->put_StopIfGoingOnBatteries(VARIANT_FALSE), failed);
  check(settings->put_ExecutionTimeLimit(Bstr(time_limit()).get()), failed);
  check(settings->put_MultipleInstances(TASK_INSTANCES_IGNORE_NEW), failed);
  check(settings->put_Enabled(VARIANT_TRUE), failed);

  ComPtr<ITriggerCollection> triggers;
  ComPtr<ITrigger> trigger;
  ComPtr<IDailyTrigger> daily;
  check(task->get_Triggers(triggers.put()), failed);
  check(triggers->Create(TASK_TRIGGER_DAILY, trigger.put()), failed);
  check(trigger->QueryInterface(IID_IDailyTrigger, reinterpret_cast<void**>(daily.put())), failed);
  check(daily->put_DaysInterval(1), failed);
  check(daily->put_StartBoundary(Bstr(first_start(at)).get()), failed);

  ComPtr<IActionCollection> actions;
  ComPtr<IAction> action;
  ComPtr<IExecAction> exec;
  check(task->get_Actions(actions.put()), failed);
  check(actions->Create(TASK_ACTION_EXEC, action.put()), failed);
  check(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(exec.put())), failed);
  check(exec->put_Path(Bstr(path).get()), failed);
  check(exec->put_Arguments(Bstr(arguments).get()), failed);
  check(exec->put_WorkingDirectory(Bstr(path.substr(0, path.find_last_of(L"\\/"))).get()), failed);

  ComPtr<ITaskFolder> target = folder(true);
  ComPtr<IRegisteredTask> registered;
  const Variant none, default_security(std::wstring_view(L""));
  const HRESULT hr = target->RegisterTaskDefinition(
      Bstr(name).get(), task.get(), TASK_CREATE_OR_UPDATE, none.get(), none.get(),
      TASK_LOGON_INTERACTIVE_TOKEN, default_security.get(), registered.put());
  if (FAILED(hr)) {
    target = {};
    delete_folder_if_empty();
    check(hr, failed);
  }
  return Schedule{to_utf8(book), at, to_utf8(task_path(name))};
}

bool TaskScheduler::remove(const std::string& workbook) {
  const std::wstring book = scheduled_workbook(workbook);
  ComPtr<ITaskFolder> target = folder(false);
  if (!target) return false;
  std::wstring name = name_of(book);
  HRESULT hr = target->DeleteTask(Bstr(name).get(), 0);
  if (hr == kNotFound) {
    // Scheduled under another name (the file's letters in another case):
    // found by the workbook it keeps.
    std::vector<ComPtr<IRegisteredTask>> all;
    HRESULT failure = S_OK;
    tasks(target.get(), all, failure);
    const auto found = std::find_if(all.begin(), all.end(), [&](const auto& task) {
      const auto schedule = read_task(task.get(), L"");
      return schedule && folded(to_wide(schedule->workbook)) == folded(book);
    });
    if (found == all.end()) return false;
    name = task_name_of(found->get());
    hr = target->DeleteTask(Bstr(name).get(), 0);
  }
  check(hr, "タスク スケジューラから定時更新 " + to_utf8(task_path(name)) + " を削除できません");
  target = {};
  delete_folder_if_empty();
  return true;
}

std::vector<Schedule> TaskScheduler::list() {
  ComPtr<ITaskFolder> target = folder(false);
  if (!target) return {};
  std::vector<ComPtr<IRegisteredTask>> all;
  HRESULT failure = S_OK;
  if (!tasks(target.get(), all, failure)) {
    throw Error("タスク スケジューラのフォルダー \\" + to_utf8(folder_) +
                " のタスクを一覧できません（エラー " + code(failure) + "）");
  }
  std::vector<Schedule> schedules;
  for (const auto& task : all) {
    if (auto schedule = read_task(task.get(), task_path(task_name_of(task.get())))) {
      schedules.push_back(*schedule);
    }
  }
  std::sort(schedules.begin(), schedules.end(),
            [](const Schedule& a, const Schedule& b) { return a.workbook < b.workbook; });
  return schedules;
}

int TaskScheduler::remove_all() {
  ComPtr<ITaskFolder> target = folder(false);
  if (!target) return 0;
  std::vector<ComPtr<IRegisteredTask>> all;
  HRESULT listing = S_OK;
  const bool listed = tasks(target.get(), all, listing);
  int removed = 0;
  for (const auto& task : all) {
    const std::wstring name = task_name_of(task.get());
    check(target->DeleteTask(Bstr(name).get(), 0),
          "タスク スケジューラから定時更新 " + to_utf8(task_path(name)) + " を削除できません");
    ++removed;
  }
  all.clear();
  target = {};
  ComPtr<ITaskFolder> root;
  const std::string shown = "タスク スケジューラのフォルダー \\" + to_utf8(folder_);
  check(service_->GetFolder(Bstr(L"\\").get(), root.put()), shown + " を削除できません");
  const HRESULT hr = root->DeleteFolder(Bstr(folder_).get(), 0);
  if (hr == kNotFound || hr == kPathNotFound) return removed;
  if (!listed && hr == HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY)) {
    throw Error(shown + " のタスクを一覧できないため、削除できません（エラー " + code(listing) +
                "）");
  }
  check(hr, shown + " を削除できません");
  return removed;
}

std::unique_ptr<Scheduler> open_scheduler() { return std::make_unique<TaskScheduler>(); }

std::string running_program_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (path.size() <= 32768) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) break;
    if (n < path.size()) return to_utf8(path.substr(0, n));
    path.resize(path.size() * 2);
  }
  throw Error("実行中のプログラムの場所が分かりません（エラー " + std::to_string(GetLastError()) +
              "）");
}

}  // namespace marrowfen
