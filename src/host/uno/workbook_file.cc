// The workbook file of a run with nobody at the screen, on LibreOffice.
//
// The file is found, or opened, in one of three places:
// - open in the user's office (the office at MARROWFEN_OFFICE): the user's
//   document, refreshed there, never closed, saved only when it had no
//   unsaved changes before the run;
// - opened hidden in the user's office, with its macros enabled for this
//   load only, and closed without saving at the end;
// - opened the same way in a private office started for the run when the
//   user's office does not answer (private_office.h), which ends with the run.
//
// Before anything is opened the path is resolved and checked
// (workbook_path.h), and the lock file beside it read (lock_file.h): an
// office that meets another office's lock opens the file read-only or not at
// all without a word, and the lock of a private office that was killed would
// keep every later run out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/task/ErrorCodeIOException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <osl/file.hxx>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "host/uno/aborting_handler.h"
#include "host/uno/connection.h"
#include "host/uno/document.h"
#include "host/uno/lock_file.h"
#include "host/uno/private_office.h"
#include "host/uno/save_failure.h"
#include "host/uno/uno_guard.h"
#include "host/uno/uno_strings.h"
#include "host/uno/uno_workbook.h"
#include "host/uno/watchdog.h"
#include "host/uno/workbook_path.h"
#include "host/workbook.h"

namespace marrowfen {
namespace {

using namespace std::chrono_literals;
using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using office::Connection;
using office::Deadline;
using office::PrivateOffice;
using office::to_ou;
using office::to_utf8;
using office::Watchdog;
using ModelRef = Reference<css::frame::XModel>;

// How long closing a document, or ending an office, may take before the
// office is given up (killed, or the connection to it closed).
constexpr auto kCloseBound = 10s;
// The same from abandon(), which is called when the run is already late.
constexpr auto kAbandonBound = 3s;

// As workbook_path.cc quotes paths: whole, up to a length that fits a box.
std::string shown(const std::string& path) { return "「" + excerpt(path, 240) + "」"; }

// The office may answer on a later try: said as passing where it is thrown.
std::string too_late(const std::string& path) {
  return "ブック" + shown(path) +
         "を時間内に開けませんでした（LibreOffice が応答しません）。"
         "しばらくしてから、もう一度実行してください";
}

// Called in a handler of a failure to open the workbook: once the watchdog
// has fired, whatever failed did so because the time ran out; an office's
// exception is told with the workbook it was opening; an Error goes on as it is.
[[noreturn]] void opening_failed(const std::string& path, const Watchdog& watchdog) {
  if (watchdog.fired()) throw Error::passing(too_late(path));
  try {
    throw;
  } catch (const css::uno::Exception& e) {
    throw Error(office::failed_call("ブック" + shown(path) + "を開く処理", e.Message));
  }
}

css::beans::PropertyValue property(const char* name, const Any& value) {
  css::beans::PropertyValue p;
  p.Name = rtl::OUString::createFromAscii(name);
  p.Value = value;
  return p;
}

std::string system_path(const rtl::OUString& url) {
  rtl::OUString path;
  if (!url.startsWith("file:") ||
      osl::FileBase::getSystemPathFromFileURL(url, path) != osl::FileBase::E_None) {
    return {};
  }
  return to_utf8(path);
}

std::string filter_of(const ModelRef& model) {
  for (const auto& argument : model->getArgs()) {
    rtl::OUString filter;
    if (argument.Name == "FilterName" && (argument.Value >>= filter)) return to_utf8(filter);
  }
  return {};
}

bool is_read_only(const ModelRef& model) {
  return Reference<css::frame::XStorable>(model, UNO_QUERY_THROW)->isReadonly();
}

bool is_modified(const ModelRef& model) {
  return Reference<css::util::XModifiable>(model, UNO_QUERY_THROW)->isModified();
}

// Whether the document's window is on the screen. A hidden load's frame stays
// hidden until someone opens the same file in that office (File > Open, a
// double click): the office then hands them this very document and shows its
// frame.
bool is_shown(const ModelRef& model) {
  const auto controller = model->getCurrentController();
  if (!controller.is()) return false;
  const auto frame = controller->getFrame();
  if (!frame.is()) return false;
  const Reference<css::awt::XWindow2> window(frame->getContainerWindow(), UNO_QUERY);
  return window.is() && window->isVisible();
}

// Closes a document without saving, whatever state it and its office are in.
void discard(const ModelRef& model) {
  try {
    Reference<css::util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
  } catch (const css::uno::Exception&) {
    // Closed already, or the office is gone: nothing is left to close.
  }
}

// The open documents of the office that are the file at `resolved`, however
// their paths are written: compared by the file they name, at this moment.
std::vector<ModelRef> open_copies(const Connection& connection, const std::string& resolved) {
  const auto wanted = office::file_id(resolved);
  const auto documents = office::present(
      office::present(css::frame::Desktop::create(connection.context())->getComponents())
          ->createEnumeration());
  std::vector<ModelRef> found;
  while (documents->hasMoreElements()) {
    const ModelRef model(documents->nextElement(), UNO_QUERY);
    if (!model.is()) continue;
    const std::string path = system_path(model->getURL());
    if (!path.empty() && wanted && office::file_id(path) == wanted) found.push_back(model);
  }
  return found;
}

// Refuses a file that another office has open, and clears the lock that a
// killed private office of a run left behind: an office opens a file with a
// lock of another profile for nobody.
void check_lock(const std::string& path, const std::string& resolved) {
  const std::string lock = office::lock_file_path(resolved);
  const office::LockState state = office::read_lock(lock);
  if (!state.present) return;
  const std::string lock_name = shown(std::filesystem::path(lock).filename().string());
  if (!state.owner) {
    throw Error("ブック" + shown(path) + "の隣に、LibreOffice のものとして読めないロックファイル" +
                lock_name +
                "があります。ほかの LibreOffice でブックを開いていないことを確かめてから、この"
                "ファイルを削除して、もう一度実行してください");
  }
  const office::LockOwner& owner = *state.owner;
  const bool here =
      owner.login == office::own_login() && office::same_host(owner.host, office::own_host());
  if (here && office::is_private_profile(owner.profile_url)) {
    if (office::private_office_runs(owner.profile_url)) {
      throw Error::passing(
          "ブック" + shown(path) +
          "は、marrowfen のほかの実行が開いています。終わってから、もう一度実行してください");
    }
    unlink(lock.c_str());
    office::remove_private_office_leftovers(owner.profile_url);
    return;
  }
  std::string holder =
      here ? std::string("このコンピューターのほかの LibreOffice")
           : "ユーザー " + excerpt(owner.login, 40) + "、コンピューター " + excerpt(owner.host, 60);
  if (!owner.date.empty()) holder += "、" + excerpt(owner.date, 20) + " から";
  // The user may close it there before the next try.
  throw Error::passing(
      "ブック" + shown(path) + "は、ほかの LibreOffice で開かれています（" + holder +
      "）。そこでブックを閉じてから、もう一度実行してください。どこでも開いていない"
      "ときは、LibreOffice が終了し損ねたときのロックファイル" +
      lock_name + "が残っています。削除してから、もう一度実行してください");
}

// Why the office gave no document, from what it asked the handler. A lock
// may be gone by the next try; a password or a broken file will not.
Error refusal(const std::string& path, const std::vector<std::string>& asked) {
  const auto was_asked = [&](std::string_view part) {
    for (const auto& question : asked) {
      if (question.find(part) != std::string::npos) return true;
    }
    return false;
  };
  const std::string book = "ブック" + shown(path);
  if (was_asked("Lock")) {
    return Error::passing(
        book +
        "は、ほかの LibreOffice かコンピューターで開かれているため、開けませんでした。そこで"
        "ブックを閉じてから、もう一度実行してください");
  }
  if (was_asked("Password")) {
    return Error(book + "はパスワードで保護されているため、開けませんでした");
  }
  if (was_asked("BrokenPackage")) return Error(book + "は壊れているため、開けませんでした");
  std::string text = book + "を LibreOffice で開けませんでした";
  if (!asked.empty()) text += "（LibreOffice の問い合わせ: " + excerpt(asked.front()) + "）";
  return Error(text);
}

// Opens the file hidden, with its macros enabled for this load only (the
// user named the file to be refreshed; the office's settings stay as they
// are), answering every question of the office with Abort. A document the
// office can only give read-only, or that is not an OpenDocument
// spreadsheet, is closed again and refused.
ModelRef load_hidden(const Connection& connection, const std::string& path,
                     const std::string& resolved) {
  const auto questions = std::make_shared<office::Questions>();
  const css::beans::PropertyValue arguments[] = {
      property("Hidden", Any(true)),
      property("MacroExecutionMode", Any(css::document::MacroExecMode::ALWAYS_EXECUTE_NO_WARN)),
      // Links to other files stay as they are: updating them would ask.
      property("UpdateDocMode", Any(css::document::UpdateDocMode::NO_UPDATE)),
      property("InteractionHandler", Any(office::aborting_handler(questions))),
  };
  return office::guarded(
      [&] { return "ブック" + shown(path) + "を開く処理"; },
      [&] {
        const auto component =
            css::frame::Desktop::create(connection.context())
                ->loadComponentFromURL(
                    to_ou(office::file_url(resolved)), "_blank", 0,
                    css::uno::Sequence<css::beans::PropertyValue>(arguments, std::size(arguments)));
        if (!component.is()) throw refusal(path, questions->asked());
        const ModelRef model(component, UNO_QUERY);
        std::string problem;
        if (!model.is() || !Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY).is() ||
            filter_of(model) != "calc8") {
          problem = shown(path) + "は OpenDocument 形式の表計算のブック（.ods）ではありません";
        } else if (is_read_only(model)) {
          problem = "ブック" + shown(path) +
                    "は読み取り専用でしか開けないため、更新できません（ほかの LibreOffice で"
                    "開かれているか、書き込めないファイルです）";
        }
        if (!problem.empty()) {
          discard(ModelRef(component, UNO_QUERY));
          throw Error(problem);
        }
        return model;
      });
}

enum class Place { users_window, users_office_hidden, private_office };

class UnoWorkbookFile final : public WorkbookFile {
 public:
  UnoWorkbookFile(Place place, std::string path, std::string resolved,
                  std::shared_ptr<Connection> connection, ModelRef model,
                  std::unique_ptr<PrivateOffice> office = nullptr)
      : office_(std::move(office)),
        place_(place),
        path_(std::move(path)),
        resolved_(std::move(resolved)),
        connection_(std::move(connection)),
        model_(std::move(model)),
        document_(std::make_shared<office::Document>(
            connection_, Reference<css::sheet::XSpreadsheetDocument>(model_, UNO_QUERY_THROW))),
        workbook_(document_),
        filter_(filter_of(model_)),
        had_changes_(is_modified(model_)) {}
  ~UnoWorkbookFile() override { close(); }

  Workbook& workbook() override { return workbook_; }
  bool was_open() override { return place_ == Place::users_window; }
  bool had_unsaved_changes() override { return had_changes_; }
  bool shown_to_user() override;
  void save() override;
  void close() override;
  void abandon() override;

 private:
  void store();

  // Declared first, so destroyed last: after the workbook has let go of the
  // office's objects, which it does through the office's connection.
  std::unique_ptr<PrivateOffice> office_;
  const Place place_;
  const std::string path_;
  const std::string resolved_;
  const std::shared_ptr<Connection> connection_;
  const ModelRef model_;
  const std::shared_ptr<office::Document> document_;
  UnoWorkbook workbook_;
  const std::string filter_;
  const bool had_changes_;
  std::atomic<bool> shown_{false};  // once the user has it, they keep it
  std::mutex mutex_;
  bool closed_ = false;
};

// Only a document of ours in the user's office can be handed to the user: a
// private office answers nobody else.
bool UnoWorkbookFile::shown_to_user() {
  if (place_ != Place::users_office_hidden) return false;
  if (shown_) return true;
  try {
    shown_ = is_shown(model_);
  } catch (const css::uno::Exception&) {
    // Closed, or the office is gone: nothing on the screen to keep.
  }
  return shown_;
}

// Whether the office, saving the document through its own URL, would write
// into the old file rather than replace it: when the URL names a symbolic link
// (a link among the folders above it does not matter).
bool saved_in_place(const rtl::OUString& url) {
  struct stat st {};
  const std::string path = system_path(url);
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The lock of a document that the user has open, put back when a save took
// it away: the office removes the lock of the file it stored to with
// storeToURL, even when that lock is the document's own.
class KeptLock {
 public:
  explicit KeptLock(const std::string& resolved)
      : path_(office::lock_file_path(resolved)), lock_(office::read_lock(path_)) {
    std::ifstream in(path_, std::ios::binary);
    content_.assign(std::istreambuf_iterator<char>(in), {});
  }
  void put_back() const {
    if (!lock_.owner || std::filesystem::exists(path_)) return;
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool whole =
        write(fd, content_.data(), content_.size()) == static_cast<ssize_t>(content_.size());
    ::close(fd);
    if (!whole) unlink(path_.c_str());
  }

 private:
  std::string path_;
  office::LockState lock_;
  std::string content_;
};

// What makes a save cut short harmless: for a plain file (not a link, one
// name: resolve_workbook_path() refuses several) LibreOffice writes the new
// workbook to a temporary file in the same folder, syncs it to disk and
// renames it over the old one. Until the rename the old file is untouched,
// and the rename replaces it whole: a kill at any moment leaves the old file
// or the new one. The office writes a file in place only when it reaches it
// through a link; the hidden loads open the resolved path, and a document
// the user opened through a link is stored to the resolved path instead
// (storeToURL), then marked as saved as store() would.
void UnoWorkbookFile::save() {
  document_->guarded([&] { return "ブック" + shown(path_) + "の保存"; },
                     [&] {
                       try {
                         store();
                       } catch (const css::task::ErrorCodeIOException& e) {
                         throw office::save_failure(shown(path_), to_utf8(e.Message), e.ErrCode,
                                                    office::look_around(resolved_));
                       } catch (const css::io::IOException& e) {
                         throw office::save_failure(shown(path_), to_utf8(e.Message), std::nullopt,
                                                    office::look_around(resolved_));
                       }
                       if (is_modified(model_)) {
                         throw Error("保存したはずのブックが、まだ変更されたままです");
                       }
                     });
}

void UnoWorkbookFile::store() {
  const Reference<css::frame::XStorable> storable(model_, UNO_QUERY_THROW);
  if (!saved_in_place(model_->getURL())) {
    storable->store();
    return;
  }
  const KeptLock lock(resolved_);
  const auto filter = property("FilterName", Any(to_ou(filter_)));
  storable->storeToURL(to_ou(office::file_url(resolved_)),
                       css::uno::Sequence<css::beans::PropertyValue>(&filter, 1));
  lock.put_back();
  Reference<css::util::XModifiable>(model_, UNO_QUERY_THROW)->setModified(false);
}

void UnoWorkbookFile::close() {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  switch (place_) {
    case Place::users_window:
      return;  // the user's, left open as it is
    case Place::users_office_hidden: {
      const Watchdog bound(std::chrono::steady_clock::now() + kCloseBound,
                           [connection = connection_] { connection->abandon(); });
      // The user opened it meanwhile: it is their window now, with whatever
      // they typed. (Asked just before the close: an open that lands between
      // the two calls would still lose its window, a moment of one round
      // trip.)
      if (!shown_to_user()) discard(model_);
      return;
    }
    case Place::private_office: {
      {
        // The document first: an office that ends with it open leaves its lock.
        const Watchdog bound(std::chrono::steady_clock::now() + kCloseBound,
                             [office = office_.get()] { office->kill(); });
        discard(model_);
      }
      office_->stop();
      return;
    }
  }
}

void UnoWorkbookFile::abandon() {
  switch (place_) {
    case Place::users_window:
      connection_->abandon();
      return;
    case Place::users_office_hidden: {
      {
        const Watchdog bound(std::chrono::steady_clock::now() + kAbandonBound,
                             [connection = connection_] { connection->abandon(); });
        if (!shown_to_user()) discard(model_);
      }
      connection_->abandon();
      return;
    }
    case Place::private_office:
      office_->kill();
      return;
  }
}

// A document opened for the run is closed again when the file cannot be made.
std::unique_ptr<WorkbookFile> make_file(Place place, const std::string& path,
                                        const std::string& resolved,
                                        const std::shared_ptr<Connection>& connection,
                                        const ModelRef& model,
                                        std::unique_ptr<PrivateOffice> office = nullptr) {
  try {
    return std::make_unique<UnoWorkbookFile>(place, path, resolved, connection, model,
                                             std::move(office));
  } catch (...) {
    if (place != Place::users_window) discard(model);
    throw;
  }
}

// One try: an office that runs accepts at once, and one that does not is not
// waited for, as a private one is started instead.
std::shared_ptr<Connection> users_office() {
  try {
    return Connection::open(office::configured_connection(), 0ms);
  } catch (const Error&) {
    return nullptr;  // none running: a private one is started
  }
}

std::unique_ptr<WorkbookFile> open_in_users_office(const std::string& path,
                                                   const std::string& resolved,
                                                   const std::shared_ptr<Connection>& connection,
                                                   Deadline deadline) {
  const Watchdog watchdog(deadline, [connection] { connection->abandon(); });
  try {
    const auto copies = office::guarded([&] { return "ブック" + shown(path) + "を探す処理"; },
                                        [&] { return open_copies(*connection, resolved); });
    if (copies.size() > 1) {
      throw Error::passing(
          "ブック" + shown(path) + "は LibreOffice で " + std::to_string(copies.size()) +
          " つのウィンドウに開かれているため、どれを更新するか決められません。1 つだけ"
          "にしてから、もう一度実行してください");
    }
    if (copies.size() == 1) {
      if (office::guarded([] { return std::string("ブックの状態の確認"); },
                          [&] { return is_read_only(copies.front()); })) {
        throw Error("ブック" + shown(path) +
                    "は LibreOffice で読み取り専用として開かれているため、更新できません");
      }
      return make_file(Place::users_window, path, resolved, connection, copies.front());
    }
    check_lock(path, resolved);
    auto file = make_file(Place::users_office_hidden, path, resolved, connection,
                          load_hidden(*connection, path, resolved));
    if (watchdog.fired()) throw Error::passing(too_late(path));
    return file;
  } catch (const Error&) {
    opening_failed(path, watchdog);
  } catch (const css::uno::Exception&) {
    opening_failed(path, watchdog);
  }
}

std::unique_ptr<WorkbookFile> open_in_private_office(const std::string& path,
                                                     const std::string& resolved,
                                                     Deadline deadline) {
  check_lock(path, resolved);
  auto office = PrivateOffice::start(deadline);
  office->will_open(resolved);
  const Watchdog watchdog(deadline, [started = office.get()] { started->kill(); });
  try {
    const auto model = load_hidden(*office->connection(), path, resolved);
    if (watchdog.fired()) throw Error::passing(too_late(path));
    const auto connection = office->connection();
    return make_file(Place::private_office, path, resolved, connection, model, std::move(office));
  } catch (const Error&) {
    opening_failed(path, watchdog);
  } catch (const css::uno::Exception&) {
    opening_failed(path, watchdog);
  }
}

}  // namespace

std::unique_ptr<WorkbookFile> open_workbook_file(const std::string& path, Deadline deadline) {
  const std::string resolved = office::resolve_workbook_path(path);
  if (const auto users = users_office()) {
    return open_in_users_office(path, resolved, users, deadline);
  }
  return open_in_private_office(path, resolved, deadline);
}

}  // namespace marrowfen
