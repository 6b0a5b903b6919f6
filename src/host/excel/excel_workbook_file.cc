#include "host/excel/excel_workbook_file.h"

// oleauto.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <oleauto.h>
// clang-format on

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "host/excel/automation.h"
#include "host/excel/com_apartment.h"
#include "host/excel/excel_instances.h"
#include "host/excel/excel_objects.h"
#include "host/excel/file_checks.h"
#include "host/excel/message_filter.h"
#include "host/excel/sync_folders.h"
#include "host/excel/text.h"
#include "host/excel/workbook_file_messages.h"
#include "host/excel/workbook_path.h"

namespace marrowfen::excel {

namespace {

// Workbooks.Open's UpdateLinks: leave external references as they are (an
// unanswered question about them would hold the invisible instance).
constexpr long kDontUpdateLinks = 0;
// msoAutomationSecurityLow: every macro of the files this instance opens
// runs. Microsoft documents it as the value each instance started by
// automation has; msoAutomationSecurityByUI, the Trust Center's settings,
// is what an instance the user works in goes by.
constexpr long kAutomationSecurityLow = 1;
constexpr long kAutomationSecurityByUi = 2;
// Given for the password to open and the one to write: "if you don't
// specify a password, and the workbook requires one, the user is prompted",
// and nobody answers in an invisible instance. This cannot be a workbook's
// password (nobody can type these characters into Excel's password box), so
// a workbook that needs one fails to open at once; one that needs none
// ignores it.
const char kNoPassword[] = "\x01marrowfen: no password\x01";

// Workbooks.Open's arguments by position: FileName, UpdateLinks, ReadOnly,
// Format, Password, WriteResPassword, IgnoreReadOnlyRecommended, Origin,
// Delimiter, Editable, Notify, Converter, AddToMru. Its repair of a damaged
// file asks nothing here: CorruptLoad "does not attempt recovery when
// initiated through the object model".
Args open_arguments(const std::wstring& path) {
  Args args;
  args.push_back(Variant::text(to_utf8(path)));
  args.push_back(Variant::integer(kDontUpdateLinks));
  args.push_back(Variant::boolean(false));  // ReadOnly
  args.push_back(Variant::missing());       // Format
  args.push_back(Variant::text(kNoPassword));
  args.push_back(Variant::text(kNoPassword));  // WriteResPassword
  args.push_back(Variant::boolean(true));      // IgnoreReadOnlyRecommended
  for (int i = 0; i < 3; ++i) args.push_back(Variant::missing());
  // Notify: a file that cannot be opened for writing is not waited for:
  // "any attempts to open an unavailable file will fail".
  args.push_back(Variant::boolean(false));
  args.push_back(Variant::missing());
  args.push_back(Variant::boolean(false));  // AddToMru: not in the user's recent files
  return args;
}

// The applications reachable from here, each once (COM identity), in the
// order attaching looks at them.
std::vector<Automation> reachable_applications(const CLSID& clsid, const BusyRetry& busy) {
  int unreachable = 0;
  std::vector<ComPtr<IDispatch>> footholds = instances_on_screen(&unreachable);
  for (auto& workbook : workbooks_in_running_objects()) footholds.push_back(std::move(workbook));
  footholds.push_back(registered_instance(clsid));
  std::vector<Automation> applications;
  for (const ComPtr<IDispatch>& foothold : footholds) {
    if (!foothold) continue;
    Variant v;
    if (Automation(foothold, busy).try_get("Application", {}, &v)) continue;
    auto application = Automation::in(v, busy);
    if (!application) continue;
    bool seen = false;
    for (const Automation& known : applications) {
      seen = seen || same_object(known.raw(), application->raw());
    }
    if (!seen) applications.push_back(std::move(*application));
  }
  return applications;
}

struct Found {
  Automation application;
  Automation workbook;
};

// Whether a workbook open under `full_name` is this file. A web address is
// the workbook's on OneDrive or SharePoint: it is this file when the sync
// client keeps it in this file. With no synced file for it at all, a
// workbook of the same name cannot be told apart from this one: refused.
bool is_this_file(const WorkbookPath& path, const std::wstring& full_name,
                  const std::wstring& sync_key) {
  if (!is_web_address(full_name)) return is_same_file(path, full_name);
  bool any_synced = false;
  for (const std::wstring& local : local_paths_for(full_name, sync_folders(sync_key))) {
    const DWORD attributes = GetFileAttributesW(local.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    any_synced = true;
    if (is_same_file(path, local)) return true;
  }
  if (!any_synced && same_ignoring_case(file_name_of(full_name), file_name_of(path.full))) {
    throw same_name_online(path, to_utf8(full_name));
  }
  return false;
}

// The workbook of this file among those `application` has open. An instance
// that does not answer (busy past its time, ending) is passed over: should
// it hold the file, Excel cannot open it elsewhere, which is refused.
std::optional<Found> open_in(const Automation& application, const WorkbookPath& path,
                             const std::wstring& sync_key) {
  std::vector<Automation> books;
  try {
    const Automation workbooks = application.object("Workbooks");
    const long count = workbooks.get("Count").as_long();
    for (long i = 1; i <= count; ++i) {
      Args index;
      index.push_back(Variant::integer(i));
      books.push_back(workbooks.object("Item", std::move(index)));
    }
  } catch (const Error&) {
    return std::nullopt;
  }
  for (Automation& book : books) {
    Variant full_name;
    if (book.try_get("FullName", {}, &full_name) || full_name.type() != VT_BSTR) continue;
    if (is_this_file(path, to_wide(full_name.as_text()), sync_key)) {
      return Found{application, std::move(book)};
    }
  }
  return std::nullopt;
}

// Ends when its deadline passes, calling `on_time` once, or when it goes out
// of scope first.
class Watch {
 public:
  Watch(std::chrono::steady_clock::time_point deadline, std::function<void()> on_time)
      : thread_([this, deadline, on_time = std::move(on_time)] {
          std::unique_lock lock(mutex_);
          if (changed_.wait_until(lock, deadline, [this] { return done_; })) return;
          fired_ = true;
          lock.unlock();
          on_time();
        }) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool fired() {
    const std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;  // last: it uses the members above
};

// What the run set on an instance of its own that a user working in it
// would have otherwise. AskToUpdateLinks is one of Excel's options, which
// Excel keeps for the user when it ends: it is put back before every Quit.
struct OwnSettings {
  bool ask_to_update_links = true;
};

// Whether the user has the instance: it is on screen, or theirs (the user
// opened the workbook's file meanwhile, and Windows handed it to this
// instance, which came up with it). Not answering is not theirs.
bool user_has(const Automation& application) {
  const auto is_true = [&](std::string_view member) {
    Variant v;
    return !application.try_get(member, {}, &v) && v.type() == VT_BOOL &&
           v.get()->boolVal != VARIANT_FALSE;
  };
  return is_true("Visible") || is_true("UserControl");
}

// The instance is the user's from now on: it keeps its workbooks, and what
// the run set on it is put back as an instance the user started has it.
// Every failure is let go: the user has Excel on screen in any case.
void hand_over(const Automation& application, const OwnSettings& own) {
  const std::pair<const char*, Variant> settings[] = {
      {"DisplayAlerts", Variant::boolean(true)},
      {"ScreenUpdating", Variant::boolean(true)},
      {"AskToUpdateLinks", Variant::boolean(own.ask_to_update_links)},
      {"AutomationSecurity", Variant::integer(kAutomationSecurityByUi)},
      {"Visible", Variant::boolean(true)},
      {"UserControl", Variant::boolean(true)},
  };
  for (const auto& [name, value] : settings) {
    try {
      application.put(name, value);
    } catch (const Error&) {
    }
  }
}

// Quit, from whichever thread: the option the run changed put back first.
void quit(const Automation& application, const OwnSettings& own) {
  try {
    application.put("AskToUpdateLinks", Variant::boolean(own.ask_to_update_links));
  } catch (const Error&) {
  }
  Variant ignored;
  (void)application.try_call("Quit", {}, &ignored);
}

// What ending an instance of ours from another thread came to.
struct Ending {
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;  // the instance was asked, whatever it answered
  bool shown = false;     // it was the user's: handed over, not quit
};

// Ends an instance of ours from a thread of its own, through the
// process-wide table of interfaces (the run's thread may be inside a call):
// hands it over if the user has it, else asks it to quit.
void end_from_elsewhere(DWORD cookie, OwnSettings own, std::chrono::milliseconds pause,
                        std::shared_ptr<Ending> ending) {
  bool shown = false;
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    {
      ComPtr<IGlobalInterfaceTable> table;
      ComPtr<IDispatch> dispatch;
      if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGlobalInterfaceTable,
                                     reinterpret_cast<void**>(table.put()))) &&
          SUCCEEDED(table->GetInterfaceFromGlobal(cookie, IID_IDispatch,
                                                  reinterpret_cast<void**>(dispatch.put())))) {
        const Automation application(dispatch, BusyRetry{std::chrono::seconds(2), pause});
        shown = user_has(application);
        if (shown) {
          hand_over(application, own);
        } else {
          quit(application, own);
        }
      }
    }
    CoUninitialize();
  }
  {
    const std::lock_guard lock(ending->mutex);
    ending->answered = true;
    ending->shown = shown;
  }
  ending->changed.notify_all();
}

// DisplayAlerts off in the user's Excel while it lives, set back when it
// goes whatever happened meanwhile: from another process the setting stays
// as set ("unless you are running cross-process code"), and with it False
// Excel closes workbooks without asking. Setting it back ignores the run's
// own cut-off (a run given up during the save still puts it back) and has a
// bound of its own.
class AlertsOff {
 public:
  AlertsOff(const Automation& application, std::chrono::milliseconds pause)
      : application_(application.handle(), BusyRetry{std::chrono::seconds(10), pause}),
        was_(application.get("DisplayAlerts").as_bool()) {
    application.put("DisplayAlerts", Variant::boolean(false));
  }
  AlertsOff(const AlertsOff&) = delete;
  AlertsOff& operator=(const AlertsOff&) = delete;
  ~AlertsOff() {
    try {
      application_.put("DisplayAlerts", Variant::boolean(was_));
    } catch (const Error&) {
    }
  }

 private:
  Automation application_;
  bool was_;
};

class ExcelWorkbookFile final : public WorkbookFile {
 public:
  ExcelWorkbookFile(WorkbookPath path, FileOptions options,
                    std::chrono::steady_clock::time_point deadline)
      : path_(std::move(path)), options_(std::move(options)), filter_(busy()) {
    cutoff_.until = deadline;
  }
  ExcelWorkbookFile(const ExcelWorkbookFile&) = delete;
  ExcelWorkbookFile& operator=(const ExcelWorkbookFile&) = delete;
  ~ExcelWorkbookFile() override { close(); }

  // On the thread that then works on the workbook.
  void open();
  // Past the opening, only the caller's own limit (abandon) ends the calls.
  void opened() { cutoff_.until = std::chrono::steady_clock::time_point::max(); }

  Workbook& workbook() override {
    if (!held_ || !held_->workbook) throw Error("ブックはもう閉じられています");
    return *held_->workbook;
  }
  bool was_open() override { return was_open_; }
  bool had_unsaved_changes() override { return had_changes_; }
  // The user opened the file during the run, and Windows handed it to the
  // instance of ours, which showed it: theirs from then on, with what they
  // may have typed in it, neither saved nor closed.
  bool shown_to_user() override { return shown(); }
  void save() override;
  void close() override;
  void abandon() override;

 private:
  // What the run holds of Excel, released together.
  struct Held {
    std::optional<Automation> application;
    std::optional<Automation> book;
    std::unique_ptr<ExcelWorkbook> workbook;
  };

  BusyRetry busy(std::optional<std::chrono::milliseconds> limit = std::nullopt) const {
    return {limit, options_.busy_pause, &cutoff_};
  }
  // For calls that must be made whatever the run's cut-off says, each with a
  // bound of its own.
  BusyRetry brief(std::chrono::milliseconds limit) const {
    return {limit, options_.busy_pause, nullptr};
  }
  bool take_open_one(const CLSID& clsid);
  void start_own(const CLSID& clsid);
  void open_in_own(const Automation& application);
  bool shown();
  SaveConditions save_conditions() const;
  void end_own_instance(const std::shared_ptr<InstanceProcess>& process, DWORD cookie);

  const WorkbookPath path_;
  const FileOptions options_;
  const DWORD thread_ = GetCurrentThreadId();
  // Declared before every reference to Excel: up first, down last.
  ComApartment apartment_;
  CallCutoff cutoff_;
  MessageFilterScope filter_;
  std::unique_ptr<Held> held_ = std::make_unique<Held>();
  bool was_open_ = false;
  bool had_changes_ = false;
  OwnSettings own_;

  // Shared with abandon(), which may come from another thread at any time.
  std::mutex mutex_;
  bool closed_ = false;
  bool shown_ = false;                        // an instance of ours that the user has: handed over
  std::shared_ptr<InstanceProcess> process_;  // of the instance started for the run
  DWORD table_cookie_ = 0;                    // its Application in the global table
};

void ExcelWorkbookFile::open() {
  const CLSID clsid = class_of(options_.application);
  if (!take_open_one(clsid)) start_own(clsid);
  held_->workbook =
      std::make_unique<ExcelWorkbook>(*held_->application, *held_->book, options_.sync_folders);
}

// The file open in an instance the user works in: refreshed there. An
// instance nobody sees holds it for another program, or for a run that is
// still at work.
bool ExcelWorkbookFile::take_open_one(const CLSID& clsid) {
  for (const Automation& application :
       reachable_applications(clsid, busy(options_.busy_instance))) {
    auto found = open_in(application, path_, options_.sync_folders);
    if (!found) continue;
    const Automation app(found->application.handle(), busy());
    const Automation book(found->workbook.handle(), busy());
    if (!app.get("Visible").as_bool()) throw in_hidden_excel(path_);
    if (book.get("ReadOnly").as_bool()) throw read_only_in_users_excel(path_);
    had_changes_ = !book.get("Saved").as_bool();
    was_open_ = true;
    held_->application = app;
    held_->book = book;
    return true;
  }
  return false;
}

// Its process is known before anything else is asked of it, so that a run
// given up meanwhile still ends it.
void ExcelWorkbookFile::start_own(const CLSID& clsid) {
  const Automation application(options_.start(clsid), busy());
  held_->application = application;
  // Hwnd is a Long: a window handle's 32 significant bits, sign-extended.
  Variant hwnd;
  HWND window = nullptr;
  if (!Automation(application.handle(), brief(std::chrono::seconds(2)))
           .try_get("Hwnd", {}, &hwnd)) {
    try {
      window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<LONG>(hwnd.as_long())));
    } catch (const Error&) {
    }
  }
  std::shared_ptr<InstanceProcess> process;
  if (window != nullptr) process = options_.process_of(window);
  DWORD cookie = 0;
  ComPtr<IGlobalInterfaceTable> table;
  if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IGlobalInterfaceTable,
                                 reinterpret_cast<void**>(table.put())))) {
    table->RegisterInterfaceInGlobal(application.raw(), IID_IDispatch, &cookie);
  }
  {
    const std::lock_guard lock(mutex_);
    process_ = process;
    table_cookie_ = cookie;
  }
  if (cutoff_.given_up && process) process->terminate();

  try {
    // Nothing of it on screen, no box waiting for an answer nobody gives.
    application.put("Visible", Variant::boolean(false));
    application.put("DisplayAlerts", Variant::boolean(false));
    application.put("ScreenUpdating", Variant::boolean(false));
    own_.ask_to_update_links = application.get("AskToUpdateLinks").as_bool();
    application.put("AskToUpdateLinks", Variant::boolean(false));
    application.put("AutomationSecurity", Variant::integer(kAutomationSecurityLow));
  } catch (const Error& e) {
    throw Error::passing("Excel を準備できません: " + e.description());
  }
  open_in_own(application);
}

// Excel says only that it could not open the file; the file says why, where
// it is one of the causes nobody could answer for in an invisible instance.
void ExcelWorkbookFile::open_in_own(const Automation& application) {
  Variant opened;
  if (auto f =
          application.object("Workbooks").try_call("Open", open_arguments(path_.full), &opened)) {
    if (!is_given_up(*f)) {
      if (is_encrypted_workbook(path_.full)) throw password_protected(path_);
      if (in_use_elsewhere(path_.full)) throw locked_elsewhere(path_);
    }
    throw cannot_open(path_, *f);
  }
  auto book = Automation::in(opened, busy());
  if (!book) throw cannot_open(path_, CallFailure{E_POINTER, S_OK, {}});
  held_->book = *book;
  // A file another user or computer has open may also come read-only, as
  // does one with a password to write that was not given.
  if (book->get("ReadOnly").as_bool()) {
    Variant reserved;
    if (!book->try_get("WriteReserved", {}, &reserved) && reserved.as_bool()) {
      throw write_reserved(path_);
    }
    throw locked_elsewhere(path_);
  }
}

// Asked on the run's own thread only; once the user has it, it stays theirs.
bool ExcelWorkbookFile::shown() {
  if (was_open_) return false;
  {
    const std::lock_guard lock(mutex_);
    if (shown_ || closed_ || cutoff_.given_up || GetCurrentThreadId() != thread_) return shown_;
  }
  if (!held_ || !held_->application) return false;
  const bool now =
      user_has(Automation(held_->application->handle(), busy(std::chrono::seconds(2))));
  const std::lock_guard lock(mutex_);
  shown_ = shown_ || now;
  return shown_;
}

SaveConditions ExcelWorkbookFile::save_conditions() const {
  const std::wstring folder = folder_of(path_.full);
  const DWORD attributes = GetFileAttributesW(path_.full.c_str());
  return {options_.free_bytes(folder), size_of(path_.full),
          attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0,
          refuses_new_files(folder)};
}

// Excel keeps the file's format on Save. Microsoft describes how Excel saves
// an existing file: the whole workbook is written to a temporary file in the
// same folder, the original is deleted, and the temporary file is renamed to
// the original's name; a save that fails before the rename leaves the old
// file as it was (only a failure between the deletion and the rename leaves
// the new workbook under the temporary name alone). Save returns normally
// when a Workbook_BeforeSave handler cancels it: only Saved tells.
void ExcelWorkbookFile::save() {
  if (!held_ || !held_->book) throw Error("ブックはもう閉じられています");
  if (!was_open_ && shown()) throw shown_meanwhile(path_);
  const Automation& book = *held_->book;
  std::optional<CallFailure> failure;
  {
    // In the user's Excel, a question on saving (such as the compatibility
    // checker's) would wait for an answer nobody gives at night. Our own
    // instance has DisplayAlerts off from its start.
    std::optional<AlertsOff> alerts;
    try {
      if (was_open_) alerts.emplace(*held_->application, options_.busy_pause);
    } catch (const Error& e) {
      throw e.retold("ブックのファイル「" + path_.shown + "」を保存できません: " + e.description());
    }
    Variant ignored;
    failure = book.try_call("Save", {}, &ignored);
  }
  if (failure) throw save_failure(path_, *failure, save_conditions());
  Variant saved;
  if (auto f = book.try_get("Saved", {}, &saved)) throw save_failure(path_, *f, save_conditions());
  if (!saved.as_bool()) throw not_saved(path_);
}

void ExcelWorkbookFile::close() {
  std::shared_ptr<InstanceProcess> process;
  DWORD cookie = 0;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    process = process_;
    cookie = std::exchange(table_cookie_, 0);
  }
  // References belong to the thread that opened; from any other they are
  // left as they are, and an instance of ours is ended from outside unless
  // the user has it.
  if (GetCurrentThreadId() != thread_) {
    (void)held_.release();
    const std::lock_guard lock(mutex_);
    if (process && !shown_) process->terminate();
    return;
  }
  if (!was_open_ && held_->application && !cutoff_.given_up) {
    const Automation application(held_->application->handle(), brief(std::chrono::seconds(10)));
    if (user_has(application)) {
      hand_over(application, own_);
      const std::lock_guard lock(mutex_);
      shown_ = true;
    } else {
      Variant ignored;
      if (held_->book) {
        Args no_save;
        no_save.push_back(Variant::boolean(false));  // SaveChanges
        (void)Automation(held_->book->handle(), brief(std::chrono::seconds(10)))
            .try_call("Close", std::move(no_save), &ignored);
      }
      quit(application, own_);
    }
  }
  // The user's workbook gets back the window that was in front; Excel's
  // process of ours ends once the last reference is gone (an instance the
  // user has stays: UserControl).
  held_.reset();
  if (cookie != 0) {
    ComPtr<IGlobalInterfaceTable> table;
    if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable,
                                   reinterpret_cast<void**>(table.put())))) {
      table->RevokeInterfaceFromGlobal(cookie);
    }
  }
  bool shown = false;
  {
    const std::lock_guard lock(mutex_);
    shown = shown_;
  }
  if (process && !shown && !process->wait_for_exit(options_.quit_wait)) {
    process->terminate();
    process->wait_for_exit(std::chrono::seconds(5));
  }
}

// The user's Excel is never quit or ended: the run's calls into it fail from
// their next step on (a wait for a busy Excel ends too), while a call Excel is
// already carrying out (a macro that runs on) is left to come back.
void ExcelWorkbookFile::abandon() {
  std::shared_ptr<InstanceProcess> process;
  DWORD cookie = 0;
  {
    const std::lock_guard lock(mutex_);
    if (cutoff_.given_up.exchange(true)) return;
    process = process_;
    cookie = table_cookie_;
  }
  if (process) end_own_instance(process, cookie);
}

// Quit first, so that Excel tidies up after itself, unless the user has the
// instance by now; a process that has not ended by then (busy in a macro, a
// dialog nobody sees) is ended from outside. The wait for the process
// starts once Quit has come back, with a bound of its own for Quit itself
// (Excel answers only between its own work).
void ExcelWorkbookFile::end_own_instance(const std::shared_ptr<InstanceProcess>& process,
                                         DWORD cookie) {
  auto ending = std::make_shared<Ending>();
  std::thread ender;
  if (cookie != 0)
    ender = std::thread(end_from_elsewhere, cookie, own_, options_.busy_pause, ending);
  bool answered = false, shown = false;
  if (ender.joinable()) {
    std::unique_lock lock(ending->mutex);
    answered =
        ending->changed.wait_for(lock, options_.quit_call_wait, [&] { return ending->answered; });
    shown = ending->shown;
  }
  if (shown) {
    const std::lock_guard lock(mutex_);
    shown_ = true;
  } else if (!process->wait_for_exit(options_.quit_wait)) {
    process->terminate();
  }
  if (!ender.joinable()) return;
  // The call comes back once the process has gone; should it not, the
  // thread holds nothing of ours and is left to end with the program.
  if (!answered) {
    std::unique_lock lock(ending->mutex);
    answered =
        ending->changed.wait_for(lock, std::chrono::seconds(5), [&] { return ending->answered; });
  }
  if (answered) {
    ender.join();
  } else {
    ender.detach();
  }
}

}  // namespace

ComPtr<IDispatch> start_instance(const CLSID& clsid) {
  ComPtr<IDispatch> application;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                      reinterpret_cast<void**>(application.put()));
  if (FAILED(hr)) {
    const std::string description = "Excel を起動できません: " + describe({hr, S_OK, {}}) +
                                    "。Excel がインストールされているか確かめてください";
    // A class that is not there stays missing; a start that failed (Excel
    // busy starting, a server that did not come up in time) may not.
    if (hr == REGDB_E_CLASSNOTREG) throw Error(description);
    throw Error::passing(description);
  }
  return application;
}

std::unique_ptr<WorkbookFile> open_workbook_file(const std::string& path,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 const FileOptions& options) {
  WorkbookPath resolved = resolve_workbook_path(path);
  const Error too_long = took_too_long(resolved);
  auto file = std::make_unique<ExcelWorkbookFile>(std::move(resolved), options, deadline);
  bool late = false;
  {
    // Starting Excel and opening the file may hang (a question in the
    // invisible instance, a workbook's own opening macro): at the deadline
    // the instance is given up.
    Watch watch(deadline, [&file] { file->abandon(); });
    try {
      file->open();
    } catch (...) {
      if (!watch.fired()) {
        file->close();
        throw;
      }
    }
    late = watch.fired();
  }
  if (late) {
    file->close();
    throw too_long;
  }
  file->opened();
  return file;
}

}  // namespace marrowfen::excel
