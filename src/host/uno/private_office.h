// A headless LibreOffice started for one run when the user has none running.
//
// It lives in a private temporary folder, "marrowfen-office-XXXXXX" (0700)
// in the temporary directory: its own profile, its own temporary files and a
// pipe of the same name that only this user can reach. Its profile is seeded
// with the one setting that spares a fresh profile's first-start work (an
// office ready in under a second rather than five). Whatever happens it is
// stopped at the end and its folder removed; and it cannot outlive the
// process that started it, which may itself be killed: the office is asked
// to die with the thread that started it, a thread that lives until the
// office has ended.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/uno/connection.h"
#include "host/uno/watchdog.h"

namespace marrowfen::office {

class PrivateOffice {
 public:
  // Starts the office and waits until it answers, at most until `deadline`;
  // on failure nothing of it is left and the Error says why.
  static std::unique_ptr<PrivateOffice> start(Deadline deadline);
  // Stops it as stop() does.
  ~PrivateOffice();
  PrivateOffice(const PrivateOffice&) = delete;
  PrivateOffice& operator=(const PrivateOffice&) = delete;

  const std::shared_ptr<Connection>& connection() const { return connection_; }
  // "pipe,name=marrowfen-office-XXXXXX"
  const std::string& description() const { return description_; }
  // The office's user installation as its lock files name it.
  const std::string& profile_url() const { return profile_url_; }
  // The office process while it runs, else 0.
  pid_t pid() const;

  // Before the office opens the document at `path` (resolved): when the
  // office ends, what it may have left beside the document goes with it, its
  // lock file and the temporary file of a save it did not finish.
  void will_open(const std::string& path);

  // Asks the office to end and waits for it; kills it when it does not end
  // soon; then removes its folder. The documents are to be closed first: an
  // office ending with a document open leaves the document's lock file.
  void stop();
  // Ends the office at once (SIGKILL to its process group) and removes its
  // folder. From any thread; a call waiting for the office fails soon after.
  void kill();

 private:
  explicit PrivateOffice(std::string folder);
  void launch();
  void keep();
  pid_t spawn();
  void wait_until_ready(Deadline deadline);
  bool wait_for_end(std::chrono::milliseconds patience);
  void clean_up();
  std::string log_excerpt() const;

  const std::string program_;  // soffice.bin, or a test's stand-in
  const std::string folder_;
  const std::string description_;
  const std::string profile_url_;
  std::shared_ptr<Connection> connection_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool launched_ = false;
  pid_t pid_ = 0;       // the office started last, until it has been reaped
  bool ended_ = false;  // it ended and will not be started again
  bool killed_ = false;
  int status_ = 0;  // its wait status, once ended
  bool cleaned_ = false;
  std::vector<pid_t> pids_;          // every office process started
  std::vector<std::string> opened_;  // will_open()
  std::chrono::system_clock::time_point started_;
  std::thread keeper_;
};

// The program a private office runs is soffice.bin of the installed office.
// Only a test puts another in its place: one that never answers, so that the
// bound of the start is met whatever the speed of the machine. An empty path
// puts soffice.bin back. Offices started earlier keep theirs.
void set_office_program_for_tests(const std::string& path);

// What a lock file's profile URL says about the office that wrote it: one of
// the private offices of a run (of any process); and whether that office is
// running now (a process with that profile).
bool is_private_profile(const std::string& profile_url);
bool private_office_runs(const std::string& profile_url);
// Removes what a private office that was killed left behind in the temporary
// directory: its folder (only a folder of this user, there) and pipes.
void remove_private_office_leftovers(const std::string& profile_url);

}  // namespace marrowfen::office
