#include "host/uno/private_office.h"

#include <fcntl.h>
#include <rtl/digest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <com/sun/star/frame/Desktop.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <osl/file.hxx>
#include <sstream>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "host/uno/lock_file.h"
#include "host/uno/uno_strings.h"

extern char** environ;

namespace marrowfen::office {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kFolderPrefix = "marrowfen-office-";
constexpr const char* kOfficeProgram = MARROWFEN_LO_PROGRAM_DIR "/soffice.bin";
// soffice.bin ends with this status after setting up a new profile, asking to
// be started again (its own launcher, oosplash, does just that).
constexpr int kRestartStatus = 81;
constexpr int kMaxStarts = 3;
// How long an office has to end when asked, and to die when killed.
constexpr auto kEndPatience = 10s;

std::string temp_directory() {
  std::error_code error;
  const fs::path dir = fs::temp_directory_path(error);
  return error ? std::string("/tmp") : dir.string();
}

// The office's pipes are Unix sockets in /tmp, whatever TMPDIR says.
std::string pipe_socket(const std::string& name) {
  return "/tmp/OSL_PIPE_" + std::to_string(geteuid()) + "_" + name;
}

// The pipe that keeps a second office off the same profile, named by the MD5
// of the profile URL's UTF-16 text, in hexadecimal without leading zeros.
std::string single_office_pipe(const std::string& profile_url) {
  const rtl::OUString url = to_ou(profile_url);
  sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5] = {};
  rtl_digest_MD5(url.getStr(), static_cast<sal_uInt32>(url.getLength() * sizeof(sal_Unicode)),
                 digest, sizeof digest);
  std::string name = "SingleOfficeIPC_";
  for (const sal_uInt8 byte : digest) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%x", byte);
    name += hex;
  }
  return name;
}

void remove_socket(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) {
    unlink(path.c_str());
  }
}

std::string system_path(const std::string& url) {
  rtl::OUString path;
  if (osl::FileBase::getSystemPathFromFileURL(to_ou(url), path) != osl::FileBase::E_None) return {};
  return to_utf8(path);
}

// The version the installed office calls itself by ("7.4"), from the
// ProductKey of its bootstraprc ("LibreOffice 7.4"); empty when not found.
std::string office_version() {
  std::ifstream in(MARROWFEN_LO_PROGRAM_DIR "/bootstraprc");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("ProductKey=")) continue;
    const std::string version = line.substr(line.rfind(' ') + 1);
    const bool plain =
        !version.empty() && version.find_first_not_of("0123456789.") == std::string::npos;
    return plain ? version : std::string();
  }
  return {};
}

// A new profile whose office believes it has run this version before: it then
// skips the work of a first start (about four seconds).
void seed_profile(const std::string& profile) {
  const std::string user = profile + "/user";
  if (mkdir(profile.c_str(), 0700) != 0 || mkdir(user.c_str(), 0700) != 0) {
    throw Error("LibreOffice のプロファイルを作れませんでした（" + excerpt(profile) + "）");
  }
  const std::string version = office_version();
  if (version.empty()) return;  // only slower
  std::ofstream(user + "/registrymodifications.xcu")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
         "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
         "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
         "oor:op=\"fuse\"><value>"
      << version << "</value></prop></item>\n</oor:items>\n";
}

std::string make_folder() {
  std::string name = temp_directory() + "/" + std::string(kFolderPrefix) + "XXXXXX";
  if (mkdtemp(name.data()) == nullptr) {
    throw Error("ブックを開く LibreOffice の一時フォルダーを作れませんでした（" +
                excerpt(temp_directory()) + "）");
  }
  return name;
}

// A killed office leaves its lock beside the document, which keeps every
// other office from opening it, and may leave the new file of an unfinished
// save ("lu<office pid><letters>.tmp"). Only what this office wrote goes: the
// lock that names its profile, temporary files of its processes written since
// it started.
void remove_leftovers_beside(const std::string& path, const std::string& profile_url,
                             const std::vector<pid_t>& pids,
                             std::chrono::system_clock::time_point started) {
  const std::string lock = lock_file_path(path);
  const LockState state = read_lock(lock);
  if (state.owner && state.owner->profile_url == profile_url) unlink(lock.c_str());

  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    const bool ours = std::any_of(pids.begin(), pids.end(), [&](pid_t pid) {
      const std::string prefix = "lu" + std::to_string(pid);
      return name.starts_with(prefix) && name.ends_with(".tmp") &&
             name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", prefix.size()) ==
                 name.size() - 4;
    });
    if (!ours) continue;
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        std::chrono::system_clock::from_time_t(st.st_mtime) >=
            std::chrono::time_point_cast<std::chrono::seconds>(started)) {
      unlink(entry.path().c_str());
    }
  }
}

// Whether the locale of the environment, as a program started with it would
// take it, has UTF-8 for its characters.
bool utf8_locale() {
  std::string ctype;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      ctype = value;
      break;
    }
  }
  std::transform(ctype.begin(), ctype.end(), ctype.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ctype.find("utf-8") != std::string::npos || ctype.find("utf8") != std::string::npos;
}

std::mutex program_mutex;
std::string program_in_place;  // set_office_program_for_tests()

std::string office_program() {
  const std::lock_guard lock(program_mutex);
  return program_in_place.empty() ? std::string(kOfficeProgram) : program_in_place;
}

std::string start_failure(const std::string& reason) {
  return "ブックを開く LibreOffice を起動できませんでした: " + reason;
}

}  // namespace

std::unique_ptr<PrivateOffice> PrivateOffice::start(Deadline deadline) {
  std::unique_ptr<PrivateOffice> office(new PrivateOffice(make_folder()));
  try {
    seed_profile(office->folder_ + "/profile");
    if (mkdir((office->folder_ + "/tmp").c_str(), 0700) != 0) {
      throw Error(start_failure("一時フォルダーを作れませんでした"));
    }
    office->launch();
    office->wait_until_ready(deadline);
  } catch (...) {
    office->kill();
    throw;
  }
  return office;
}

void set_office_program_for_tests(const std::string& path) {
  const std::lock_guard lock(program_mutex);
  program_in_place = path;
}

PrivateOffice::PrivateOffice(std::string folder)
    : program_(office_program()),
      folder_(std::move(folder)),
      description_("pipe,name=" + fs::path(folder_).filename().string()),
      profile_url_(file_url(folder_ + "/profile")) {}

PrivateOffice::~PrivateOffice() { stop(); }

pid_t PrivateOffice::pid() const {
  const std::lock_guard lock(mutex_);
  return pid_;
}

void PrivateOffice::launch() {
  {
    const std::lock_guard lock(mutex_);
    launched_ = true;
    started_ = std::chrono::system_clock::now();
  }
  keeper_ = std::thread([this] { keep(); });
}

// The keeper thread starts the office, waits for it, and starts it again when
// it asks to be. The office dies with this thread (PR_SET_PDEATHSIG), which
// ends only after the office has ended, or with the whole process.
void PrivateOffice::keep() {
  for (int starts = 1;; ++starts) {
    const pid_t pid = spawn();
    {
      const std::lock_guard lock(mutex_);
      if (pid < 0) {
        ended_ = true;
        status_ = -1;
        changed_.notify_all();
        return;
      }
      pid_ = pid;
      pids_.push_back(pid);
      if (killed_) ::kill(pid, SIGKILL);
    }
    // Waited for without reaping, so that the id stays the office's until
    // the lock is held: kill() never signals an id that may have been reused.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    const std::lock_guard lock(mutex_);
    int status = 0;
    waitpid(pid, &status, 0);
    pid_ = 0;
    const bool again = WIFEXITED(status) && WEXITSTATUS(status) == kRestartStatus && !killed_ &&
                       starts < kMaxStarts;
    if (!again) {
      ended_ = true;
      status_ = status;
      changed_.notify_all();
      return;
    }
  }
}

// fork and exec, with everything the child needs prepared before the fork: a
// child of a process with threads may only make async-signal-safe calls.
pid_t PrivateOffice::spawn() {
  std::vector<std::string> args = {program_,
                                   "--headless",
                                   "--invisible",
                                   "--norestore",
                                   "--nologo",
                                   "--nodefault",
                                   "-env:UserInstallation=" + profile_url_,
                                   "--accept=" + description_ + ";urp;StarOffice.ComponentContext"};
  // An office whose character set is not UTF-8 (no locale at all, as in a
  // service's environment) cannot open a file whose name is not ASCII: it
  // gets UTF-8 in the file's URL.
  const bool utf8 = utf8_locale();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("TMPDIR=") || entry.starts_with("SAL_ENABLE_FILE_LOCKING=") ||
        (!utf8 && (entry.starts_with("LC_ALL=") || entry.starts_with("LC_CTYPE=")))) {
      continue;
    }
    env.emplace_back(entry);
  }
  if (!utf8) env.push_back("LC_CTYPE=C.UTF-8");
  // Its temporary files in the folder, removed with it even after a kill;
  // the file locking its launcher script turns on.
  env.push_back("TMPDIR=" + folder_ + "/tmp");
  env.push_back("SAL_ENABLE_FILE_LOCKING=1");
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int log_fd =
      open((folder_ + "/office.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t parent = getpid();
  const pid_t pid = (null_fd >= 0 && log_fd >= 0) ? fork() : -1;
  if (pid == 0) {
    // A process group of its own, to be killed as one; no terminal.
    if (setsid() < 0) _exit(126);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    // Nobody else may write to its pipe (a Unix socket), which is what
    // connecting to it takes; files it creates are as the user's own.
    umask(umask(0) | 022);
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &fallback, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (null_fd >= 0) ::close(null_fd);
  if (log_fd >= 0) ::close(log_fd);
  return pid;
}

std::string PrivateOffice::log_excerpt() const {
  std::ifstream in(folder_ + "/office.log");
  std::stringstream text;
  text << in.rdbuf();
  std::string log = text.str();
  if (log.size() > 400) log = log.substr(log.size() - 400);
  return log.empty() ? std::string() : "（LibreOffice の出力: " + excerpt(log, 200) + "）";
}

void PrivateOffice::wait_until_ready(Deadline deadline) {
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (ended_) {
        std::string reason = status_ == -1 ? program_ + " を実行できませんでした"
                             : WIFEXITED(status_) && WEXITSTATUS(status_) == 127
                                 ? program_ + " がありません（Debian: libreoffice-calc）"
                             : WIFEXITED(status_) ? "起動の途中で終了しました（終了コード " +
                                                        std::to_string(WEXITSTATUS(status_)) + "）"
                                                  : "起動の途中で終了しました（シグナル " +
                                                        std::to_string(WTERMSIG(status_)) + "）";
        // An office that is not there will not be there on a later try; one
        // that ended as it started may well start then.
        const bool missing = status_ == -1 || (WIFEXITED(status_) && WEXITSTATUS(status_) == 127);
        const std::string description = start_failure(reason + log_excerpt());
        throw missing ? Error(description) : Error::passing(description);
      }
    }
    try {
      connection_ = Connection::open(description_, 100ms);
      return;
    } catch (const Error&) {
      // Not listening yet.
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Error::passing(start_failure("時間内に応答しませんでした" + log_excerpt()));
    }
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 50ms, [this] { return ended_; });
  }
}

bool PrivateOffice::wait_for_end(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [this] { return ended_ || !launched_; });
}

void PrivateOffice::stop() {
  bool running = false;
  {
    const std::lock_guard lock(mutex_);
    running = launched_ && !ended_;
  }
  if (running && connection_) {
    const Watchdog patience(std::chrono::steady_clock::now() + kEndPatience, [this] { kill(); });
    try {
      css::frame::Desktop::create(connection_->context())->terminate();
    } catch (const css::uno::Exception&) {
      // Gone already, or going: the wait below tells.
    }
  }
  if (!wait_for_end(kEndPatience)) kill();
  clean_up();
  if (keeper_.joinable()) keeper_.join();
}

void PrivateOffice::kill() {
  {
    const std::lock_guard lock(mutex_);
    killed_ = true;
    if (pid_ > 0) {
      // The group, and the process itself in case it has not made its group yet.
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
    }
  }
  wait_for_end(kEndPatience);
  clean_up();
}

void PrivateOffice::will_open(const std::string& path) {
  const std::lock_guard lock(mutex_);
  opened_.push_back(path);
}

// Once the office has ended: what it left beside its documents, its pipes
// (left by a killed office) and its folder.
void PrivateOffice::clean_up() {
  std::vector<std::string> opened;
  std::vector<pid_t> pids;
  {
    const std::lock_guard lock(mutex_);
    if (cleaned_ || (launched_ && !ended_)) return;
    cleaned_ = true;
    opened = opened_;
    pids = pids_;
  }
  for (const auto& path : opened) remove_leftovers_beside(path, profile_url_, pids, started_);
  remove_socket(pipe_socket(fs::path(folder_).filename().string()));
  remove_socket(pipe_socket(single_office_pipe(profile_url_)));
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool is_private_profile(const std::string& profile_url) {
  const fs::path profile = system_path(profile_url);
  return profile.filename() == "profile" &&
         profile.parent_path().filename().string().starts_with(kFolderPrefix);
}

bool private_office_runs(const std::string& profile_url) {
  const std::string profile = system_path(profile_url);
  std::error_code error;
  if (profile.empty() || !fs::is_directory(profile, error)) return false;
  constexpr std::string_view kOption = "-env:UserInstallation=";
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');) {
      if (arg.starts_with(kOption) && (arg.substr(kOption.size()) == profile_url ||
                                       system_path(arg.substr(kOption.size())) == profile)) {
        return true;
      }
    }
  }
  return false;
}

void remove_private_office_leftovers(const std::string& profile_url) {
  if (!is_private_profile(profile_url)) return;
  const fs::path folder = fs::path(system_path(profile_url)).parent_path();
  // Only a folder of this user in the temporary directory: the lock file that
  // names it may have been written by anyone who can write beside the workbook.
  std::error_code error, error2;
  const fs::path parent = fs::canonical(folder.parent_path(), error);
  if (error || parent != fs::canonical(temp_directory(), error2) || error2) return;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return;
  remove_socket(pipe_socket(folder.filename().string()));
  remove_socket(pipe_socket(single_office_pipe(profile_url)));
  fs::remove_all(folder, error);
}

}  // namespace marrowfen::office
