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
#include "host/excel/message_filter.h"
#include "host/excel/text.h"
#include "host/excel/workbook_path.h"

namespace marrowfen::excel {

namespace {

// Workbooks.Open's UpdateLinks: leave external references as they are (an
// unanswered question about them would hold the invisible instance).
constexpr long kDontUpdateLinks = 0;
// msoAutomationSecurityLow: every macro of the files this instance opens
// runs. Microsoft documents it as the value each instance starts with; it
// belongs to the running instance and is no setting of the user's Office.
constexpr long kAutomationSecurityLow = 1;

// Workbooks.Open's arguments by position: FileName, UpdateLinks, ReadOnly,
// Format, Password, WriteResPassword, IgnoreReadOnlyRecommended, Origin,
// Delimiter, Editable, Notify, Converter, AddToMru.
Args open_arguments(const std::wstring& path) {
  Args args;
  args.push_back(Variant::text(to_utf8(path)));
  args.push_back(Variant::integer(kDontUpdateLinks));
  args.push_back(Variant::boolean(false));  // ReadOnly
  for (int i = 0; i < 3; ++i) args.push_back(Variant::missing());
  args.push_back(Variant::boolean(true));  // IgnoreReadOnlyRecommended
  for (int i = 0; i < 3; ++i) args.push_back(Variant::missing());
  // Notify: a file that cannot be opened for writing is not waited for.
  args.push_back(Variant::boolean(false));
  args.push_back(Variant::missing());
  args.push_back(Variant::boolean(false));  // AddToMru: not in the user's recent files
  return args;
}

std::string in_hidden_excel(const WorkbookPath& path) {
  return "ブックのファイル「" + path.shown +
         "」は、画面に表示されていない Excel で開かれています"
         "（別の Marrowfen が更新しているか、ほかのプログラムが開いたままにしています）。"
         "その更新が終わるのを待つか、タスク マネージャーで Excel を終了してから、"
         "もう一度実行してください";
}

std::string read_only_in_users_excel(const WorkbookPath& path) {
  return "ブックのファイル「" + path.shown +
         "」は Excel で読み取り専用として開かれているため、更新を保存できません。Excel "
         "でブックを閉じてから、もう一度実行してください";
}

std::string same_name_online(const WorkbookPath& path, const std::string& full_name) {
  return "Excel で開かれているブック「" + full_name + "」が、ブックのファイル「" + path.shown +
         "」と同じものかどうかを確かめられないため、更新しません。Excel "
         "でそのブックを閉じてから、もう一度実行してください";
}

std::string locked_elsewhere(const WorkbookPath& path) {
  return "ブックのファイル「" + path.shown +
         "」は、ほかの人かほかのコンピューターの Excel が開いているため、"
         "読み取り専用でしか開けません。そのブックが閉じられてから、もう一度実行してください";
}

std::string took_too_long(const WorkbookPath& path) {
  return "ブックのファイル「" + path.shown +
         "」を Excel で開く処理が時間内に終わらなかったため、中止しました";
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

// The workbook of this file among those `application` has open. An instance
// that does not answer (busy past its time, ending) is passed over: should
// it hold the file, Excel opens it read-only elsewhere, which is refused.
std::optional<Found> open_in(const Automation& application, const WorkbookPath& path) {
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
  const std::wstring our_name = file_name_of(path.full);
  for (Automation& book : books) {
    Variant full_name;
    if (book.try_get("FullName", {}, &full_name) || full_name.type() != VT_BSTR) continue;
    const std::wstring theirs = to_wide(full_name.as_text());
    if (is_same_file(path, theirs)) return Found{application, std::move(book)};
    // Excel names a workbook opened from OneDrive or SharePoint by its web
    // address, even where the file is also synced to a folder: the same name
    // may be this very file.
    if (is_web_address(theirs) && same_ignoring_case(file_name_of(theirs), our_name)) {
      throw Error(same_name_online(path, full_name.as_text()));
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

// Asks an instance of ours to quit from a thread of its own, through the
// process-wide table of interfaces (the run's thread may be inside a call).
// `done` is set when the call has come back, whatever it answered.
void quit_from_elsewhere(DWORD cookie, std::shared_ptr<std::atomic<bool>> done) {
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    {
      ComPtr<IGlobalInterfaceTable> table;
      ComPtr<IDispatch> application;
      if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGlobalInterfaceTable,
                                     reinterpret_cast<void**>(table.put()))) &&
          SUCCEEDED(table->GetInterfaceFromGlobal(cookie, IID_IDispatch,
                                                  reinterpret_cast<void**>(application.put())))) {
        wchar_t quit[] = L"Quit";
        LPOLESTR names[] = {quit};
        DISPID id = DISPID_UNKNOWN;
        DISPPARAMS none{};
        if (SUCCEEDED(application->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) {
          application->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr,
                              nullptr, nullptr);
        }
      }
    }
    CoUninitialize();
  }
  *done = true;
}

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
  bool take_open_one(const CLSID& clsid);
  void start_own(const CLSID& clsid);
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

  // Shared with abandon(), which may come from another thread at any time.
  std::mutex mutex_;
  bool closed_ = false;
  std::shared_ptr<InstanceProcess> process_;  // of the instance started for the run
  DWORD table_cookie_ = 0;                    // its Application in the global table
};

void ExcelWorkbookFile::open() {
  const CLSID clsid = class_of(options_.application);
  if (!take_open_one(clsid)) start_own(clsid);
  held_->workbook = std::make_unique<ExcelWorkbook>(*held_->application, *held_->book);
}

// The file open in an instance the user works in: refreshed there. An
// instance nobody sees holds it for another program, or for a run that is
// still at work.
bool ExcelWorkbookFile::take_open_one(const CLSID& clsid) {
  for (const Automation& application :
       reachable_applications(clsid, busy(options_.busy_instance))) {
    auto found = open_in(application, path_);
    if (!found) continue;
    const Automation app(found->application.handle(), busy());
    const Automation book(found->workbook.handle(), busy());
    if (!app.get("Visible").as_bool()) throw Error(in_hidden_excel(path_));
    if (book.get("ReadOnly").as_bool()) throw Error(read_only_in_users_excel(path_));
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
  const BusyRetry brief{std::chrono::seconds(2), options_.busy_pause};
  // Hwnd is a Long: a window handle's 32 significant bits, sign-extended.
  Variant hwnd;
  HWND window = nullptr;
  if (!Automation(application.handle(), brief).try_get("Hwnd", {}, &hwnd)) {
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
    application.put("AskToUpdateLinks", Variant::boolean(false));
    application.put("AutomationSecurity", Variant::integer(kAutomationSecurityLow));
  } catch (const Error& e) {
    throw Error("Excel を準備できません: " + e.description());
  }
  Variant opened;
  if (auto f =
          application.object("Workbooks").try_call("Open", open_arguments(path_.full), &opened)) {
    throw Error("ブックのファイル「" + path_.shown + "」を Excel で開けません: " + describe(*f));
  }
  auto book = Automation::in(opened, busy());
  if (!book) throw Error("ブックのファイル「" + path_.shown + "」を Excel で開けません");
  held_->book = *book;
  // Excel opens a file that another user or computer has open read-only,
  // without a word.
  if (book->get("ReadOnly").as_bool()) throw Error(locked_elsewhere(path_));
}

// Excel keeps the file's format on Save. Microsoft describes how Excel saves
// an existing file: the whole workbook is written to a temporary file in the
// same folder, the original is deleted, and the temporary file is renamed to
// the original's name; a save that fails before the rename leaves the old
// file as it was (only a failure between the deletion and the rename leaves
// the new workbook under the temporary name alone).
void ExcelWorkbookFile::save() {
  if (!held_ || !held_->book) throw Error("ブックはもう閉じられています");
  const Automation& application = *held_->application;
  const Automation& book = *held_->book;
  try {
    if (!was_open_) {
      book.call("Save");
      return;
    }
    // In the user's Excel, a question on saving (such as the compatibility
    // checker's) would wait for an answer nobody gives at night.
    const bool alerts = application.get("DisplayAlerts").as_bool();
    application.put("DisplayAlerts", Variant::boolean(false));
    try {
      book.call("Save");
    } catch (const Error&) {
      application.put("DisplayAlerts", Variant::boolean(alerts));
      throw;
    }
    application.put("DisplayAlerts", Variant::boolean(alerts));
  } catch (const Error& e) {
    const std::string description =
        "ブックのファイル「" + path_.shown + "」を保存できません: " + e.description();
    if (e.is_workbook_gone()) throw Error::workbook_gone(description);
    throw Error(description);
  }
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
  // left as they are, and an instance of ours is ended from outside.
  if (GetCurrentThreadId() != thread_) {
    (void)held_.release();
    if (process) process->terminate();
    return;
  }
  if (!was_open_ && held_->application && !cutoff_.given_up) {
    const BusyRetry brief{std::chrono::seconds(10), options_.busy_pause, &cutoff_};
    Variant ignored;
    if (held_->book) {
      Args no_save;
      no_save.push_back(Variant::boolean(false));  // SaveChanges
      (void)Automation(held_->book->handle(), brief)
          .try_call("Close", std::move(no_save), &ignored);
    }
    (void)Automation(held_->application->handle(), brief).try_call("Quit", {}, &ignored);
  }
  // The user's workbook gets back the window that was in front; Excel's
  // process of ours ends once the last reference is gone.
  held_.reset();
  if (cookie != 0) {
    ComPtr<IGlobalInterfaceTable> table;
    if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable,
                                   reinterpret_cast<void**>(table.put())))) {
      table->RevokeInterfaceFromGlobal(cookie);
    }
  }
  if (process && !process->wait_for_exit(options_.quit_wait)) {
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

// Quit first, so that Excel tidies up after itself; a process that has not
// ended by then (busy in a macro, a dialog nobody sees) is ended from outside.
void ExcelWorkbookFile::end_own_instance(const std::shared_ptr<InstanceProcess>& process,
                                         DWORD cookie) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread quitter;
  if (cookie != 0) quitter = std::thread(quit_from_elsewhere, cookie, done);
  if (!process->wait_for_exit(options_.quit_wait)) process->terminate();
  if (!quitter.joinable()) return;
  // The call comes back once the process has gone; should it not, the thread
  // holds nothing of ours and is left to end with the program.
  for (int i = 0; i < 50 && !*done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (*done) {
    quitter.join();
  } else {
    quitter.detach();
  }
}

}  // namespace

ComPtr<IDispatch> start_instance(const CLSID& clsid) {
  ComPtr<IDispatch> application;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                      reinterpret_cast<void**>(application.put()));
  if (FAILED(hr)) {
    throw Error("Excel を起動できません: " + describe({hr, S_OK, {}}) +
                "。Excel がインストールされているか確かめてください");
  }
  return application;
}

std::unique_ptr<WorkbookFile> open_workbook_file(const std::string& path,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 const FileOptions& options) {
  WorkbookPath resolved = resolve_workbook_path(path);
  const std::string shown_late = took_too_long(resolved);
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
    throw Error(shown_late);
  }
  file->opened();
  return file;
}

}  // namespace marrowfen::excel
