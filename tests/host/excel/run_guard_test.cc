// The run guard on Windows, with real named mutexes and processes: one holder
// per workbook, whichever thread took it or lets it go, and a holder that is
// killed frees it.
#include "guard/run_guard.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "base/utf16.h"

namespace marrowfen {
namespace {

const char kBook[] = "C:\\Users\\a\\Documents\\ポートフォリオ.xlsm";

TEST(RunGuard, OneHolderPerWorkbook) {
  auto first = take_run_guard(kBook);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(take_run_guard(kBook), nullptr);  // on the very thread that holds it, too
  EXPECT_NE(take_run_guard("https://d.docs.live.net/0123/Documents/昨年.xlsm"), nullptr);
  first.reset();
  EXPECT_NE(take_run_guard(kBook), nullptr);
}

// Excel's FullName, a path typed on a command line and a scheduled task's
// argument name the same file in other letter case or with `..`; a cloud
// workbook's URL is its identity as it is.
TEST(RunGuard, TheSameFileHowEverItsPathIsWrittenHasOneGuard) {
  auto held = take_run_guard(kBook);
  ASSERT_NE(held, nullptr);
  for (const char* other : {"c:\\users\\A\\documents\\ポートフォリオ.XLSM",
                            "C:\\Users\\a\\Temp\\..\\Documents\\ポートフォリオ.xlsm",
                            "C:/Users/a/Documents/ポートフォリオ.xlsm"}) {
    EXPECT_EQ(take_run_guard(other), nullptr) << other;
    EXPECT_EQ(guard_key(other), guard_key(kBook)) << other;
  }
  const char kCloud[] = "https://d.docs.live.net/0123/Documents/ポートフォリオ.xlsm";
  EXPECT_EQ(guard_key(kCloud), kCloud);
  EXPECT_NE(guard_key("https://d.docs.live.net/0123/Documents/ポートフォリオ.XLSM"),
            guard_key(kCloud));
  EXPECT_NE(take_application_guard(kBook), nullptr);
}

// A file that is there is known by the path it reports itself: a short
// (8.3) name, as an old program or a shortcut may give it, meets the same
// guard as the long one.
TEST(RunGuard, AShortNameOfAFileThatIsThereHasItsGuard) {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring folder =
      std::wstring(temp) + L"marrowfen guard " + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  // ASCII: this test runs in wine's plain locale, where a Japanese name
  // cannot be a Unix file's.
  const std::wstring file = folder + L"\\Portfolio workbook 2025.xlsm";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  wchar_t short_name[MAX_PATH] = {};
  const DWORD n = GetShortPathNameW(file.c_str(), short_name, MAX_PATH);
  const std::wstring short_path(short_name, n);
  const bool has_short_name = n > 0 && n < MAX_PATH && short_path != file;
  std::string short_key, long_key;
  if (has_short_name) {
    short_key = guard_key(to_utf8(short_path));
    long_key = guard_key(to_utf8(file));
  }
  DeleteFileW(file.c_str());
  RemoveDirectoryW(folder.c_str());
  if (!has_short_name) GTEST_SKIP() << "no short names here";
  EXPECT_EQ(short_key, long_key) << to_utf8(short_path);
}

// A run may take the guard on one thread and end on another.
TEST(RunGuard, BelongsToTheProcessNotToAThread) {
  std::unique_ptr<RunGuard> guard;
  std::thread([&] { guard = take_run_guard(kBook); }).join();
  ASSERT_NE(guard, nullptr);
  EXPECT_EQ(take_run_guard(kBook), nullptr);  // the thread that took it has ended
  std::thread([&] { guard.reset(); }).join();
  EXPECT_NE(take_run_guard(kBook), nullptr);
}

std::wstring windows_path(std::string path) {
  if (path.starts_with("/")) path = "Z:" + path;  // wine's view of the Unix root
  for (char& c : path) c = c == '/' ? '\\' : c;
  return to_wide(path);
}

// guard_holder.exe holding (or refused) the guard of `identity` until it is
// killed, which it is at the latest when this goes.
class Holder {
 public:
  explicit Holder(const char* identity) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return;
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out_write;
    std::wstring command =
        L"\"" + windows_path(MARROWFEN_GUARD_HOLDER) + L"\" \"" + to_wide(identity) + L"\"";
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                              nullptr, nullptr, &si, &process_);
    CloseHandle(out_write);
    char c = 0;
    DWORD n = 0;
    while (started_ && ReadFile(out_read, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
      if (c != '\r') answer_ += c;
    }
    CloseHandle(out_read);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() { kill(); }

  // "held" or "refused", or "" when it gave no answer.
  const std::string& answer() const { return answer_; }

  void kill() {
    if (!started_) return;
    started_ = false;
    TerminateProcess(process_.hProcess, 9);
    WaitForSingleObject(process_.hProcess, 10'000);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
  std::string answer_;
};

TEST(RunGuard, IsRefusedToAnotherProcessAndFreedWhenItsHolderIsKilled) {
  Holder holder(kBook);
  ASSERT_EQ(holder.answer(), "held");
  EXPECT_EQ(take_run_guard(kBook), nullptr);
  EXPECT_EQ(Holder(kBook).answer(), "refused");
  holder.kill();
  EXPECT_NE(take_run_guard(kBook), nullptr);
}

}  // namespace
}  // namespace marrowfen
