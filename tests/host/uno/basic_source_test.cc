// Finding a macro's declaration in Basic source.
#include "host/uno/basic_source.h"

#include <gtest/gtest.h>

namespace marrowfen::office {
namespace {

TEST(BasicSource, FindsSubsAndFunctionsByName) {
  const char* source =
      "Option Compatible\n"
      "' Sub commented() is no declaration\n"
      "Sub py保有株管理ソート()\r\n"
      "End Sub\n"
      "  public function py個別株(d As Double) As String\n"
      "Private Sub helper\n"
      "Static Sub counted()\n"
      "Sub Trailing";
  const struct {
    const char* name;
    bool found;
  } cases[] = {
      {"py保有株管理ソート", true},
      {"py個別株", true},
      {"PY個別株", true},
      {"helper", true},
      {"counted", true},
      {"Trailing", true},
      {"py保有株管理", false},
      {"commented", false},
      {"Compatible", false},
      {"End", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(declares_procedure(source, c.name), c.found) << c.name;
}

}  // namespace
}  // namespace marrowfen::office
