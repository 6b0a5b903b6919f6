#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace marrowfen {
namespace {

TEST(Excerpt, CutsLongValuesAtACharacterAndKeepsThemOnOneLine) {
  const std::string hundred(100, 'x');
  const struct {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"AAPL", 100, "AAPL"},
      {hundred, 100, hundred},                        // exactly the limit: whole
      {hundred + "y", 100, hundred + "…"},            // one more: cut
      {"株価株価株価", 4, "株価株価…"},               // counted in characters, not bytes
      {"a\nb\tc\x7f", 100, "a b c "},                 // control characters become spaces
      {std::string("\xe6\xa0", 2), 100, "\xe6\xa0"},  // a broken sequence is kept, not overrun
      {"", 100, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.in, c.max), c.out) << c.in;
  EXPECT_EQ(excerpt(std::string(1'000'000, 'X')).size(), 100 + std::string("…").size());
}

}  // namespace
}  // namespace marrowfen
