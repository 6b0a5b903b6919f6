#include <windows.h>

#include <string>

#include "base/clock.h"
#include "base/utf16.h"

namespace marrowfen {

namespace {

class Win32Clock : public Clock {
 public:
  DateTime local_now() override {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    const Date date{std::chrono::year{st.wYear}, std::chrono::month{st.wMonth},
                    std::chrono::day{st.wDay}};
    return DateTime{date, std::chrono::seconds{st.wHour * 3600 + st.wMinute * 60 + st.wSecond}};
  }

  std::chrono::sys_seconds utc_now() override {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  }

  // A waitable timer set to an absolute time (a positive due time: UTC in
  // 100 ns units since 1601) follows the system time, and one that came due
  // while the computer slept is signalled as it wakes. Sleep() would count
  // only the time the computer was awake.
  void sleep_until(std::chrono::sys_seconds when) override {
    constexpr long long kFrom1601To1970 = 11644473600LL;
    const HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    LARGE_INTEGER due{};
    due.QuadPart = (when.time_since_epoch().count() + kFrom1601To1970) * 10'000'000LL;
    if (timer == nullptr || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
      // No timer to be had: slices of a second, each checked against the clock.
      while (utc_now() < when) Sleep(1000);
    } else {
      WaitForSingleObject(timer, INFINITE);
    }
    if (timer != nullptr) CloseHandle(timer);
  }
};

// getenv gives the ANSI code page's bytes, which cannot carry a sheet name
// such as 保有株管理 on a machine whose code page is not 932; the wide block
// holds what the user set, which we hand on as UTF-8 like every other text.
class Win32Environment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) override {
    const std::wstring wname = to_wide(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (size == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
    value.resize(size);
    return to_utf8(value);
  }
};

}  // namespace

Clock& system_clock() {
  static Win32Clock clock;
  return clock;
}

Environment& process_environment() {
  static Win32Environment env;
  return env;
}

}  // namespace marrowfen
