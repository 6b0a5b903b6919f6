// MY_NAME is a sheet name in Japanese: it must arrive as UTF-8 whatever the
// machine's ANSI code page (wine's here is not 932).
#include <gtest/gtest.h>
#include <windows.h>

#include "base/clock.h"

namespace marrowfen::testing {
namespace {

TEST(Win32Environment, ReadsWideValuesAsUtf8) {
  struct Case {
    const wchar_t* value;  // nullptr: unset
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {L"保有株管理", "保有株管理"},
      {L"ティッカー一覧", "ティッカー一覧"},
      {L" all", " all"},
      {L"", ""},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SetEnvironmentVariableW(L"MARROWFEN_TEST_NAME", c.value);
    EXPECT_EQ(process_environment().get("MARROWFEN_TEST_NAME"), c.expected)
        << (c.expected ? *c.expected : "(unset)");
  }
}

}  // namespace
}  // namespace marrowfen::testing
