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
