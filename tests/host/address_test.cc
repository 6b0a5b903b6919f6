#include <gtest/gtest.h>

#include "base/error.h"
#include "host/workbook.h"

namespace marrowfen {
namespace {

TEST(Address, ParsesAndFormatsBothWays) {
  const struct {
    const char* text;
    int row, col;
  } cases[] = {{"A2", 2, 1},   {"B5", 5, 2},   {"Z9", 9, 26},
               {"AA1", 1, 27}, {"AI5", 5, 35}, {"XFD1048576", 1048576, 16384}};
  for (const auto& c : cases) {
    const auto a = parse_address(c.text);
    EXPECT_EQ(a.row, c.row) << c.text;
    EXPECT_EQ(a.col, c.col) << c.text;
    EXPECT_EQ(format_address(c.row, c.col), c.text);
  }
}

TEST(Address, RefusesMalformedAddresses) {
  for (const char* bad : {"", "A", "5", "A0", "a2", "A2 ", "$A$2", "XFE1", "A1048577", "2A"}) {
    EXPECT_THROW(parse_address(bad), Error) << bad;
  }
}

}  // namespace
}  // namespace marrowfen
