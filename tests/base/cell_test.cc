#include "base/cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/error.h"

namespace marrowfen {
namespace {

TEST(ToNumber, ConvertsNumbersAndDecimalText) {
  const struct {
    CellValue in;
    double out;
  } cases[] = {
      {CellValue(0.0), 0.0},     {CellValue(155.12), 155.12}, {CellValue("2024"), 2024.0},
      {CellValue("-1.5"), -1.5}, {CellValue(" 3.25 "), 3.25}, {CellValue("+7"), 7.0},
      {CellValue(".5"), 0.5},    {CellValue("1e3"), 1000.0},
  };
  for (const auto& c : cases) EXPECT_EQ(to_number(c.in, "X1"), c.out) << c.in.to_display();
}

TEST(ToNumber, RefusesWhatIsNotANumberAndNamesTheCell) {
  const CellValue bad[] = {
      CellValue(),
      CellValue(""),
      CellValue("abc"),
      CellValue("12abc"),
      CellValue("inf"),
      CellValue("nan"),
      CellValue("-"),
      CellValue(at_midnight(Date{std::chrono::year{2024} / 3 / 5})),
      CellValue(std::numeric_limits<double>::infinity()),
  };
  for (const auto& v : bad) {
    try {
      to_number(v, "損益管理!F7");
      ADD_FAILURE() << "accepted " << v.to_display();
    } catch (const Error& e) {
      EXPECT_NE(e.description().find("損益管理!F7"), std::string::npos) << e.description();
    }
  }
}

TEST(CellValue, ZeroIsDataAndOnlyTheNumberZeroClosesARow) {
  EXPECT_TRUE(CellValue(0.0).has_data());
  EXPECT_TRUE(CellValue(0.0).is_number_zero());
  EXPECT_FALSE(CellValue("0").is_number_zero());
  EXPECT_FALSE(CellValue().is_number_zero());
  EXPECT_FALSE(CellValue().has_data());
}

}  // namespace
}  // namespace marrowfen
