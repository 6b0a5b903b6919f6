#include "ui/win32/geometry.h"

#include <gtest/gtest.h>

namespace marrowfen::testing {
namespace {

TEST(Centring, RoundsEachCoordinateDown) {
  struct Case {
    SIZE screen, window;
    POINT expected;
  };
  const Case cases[] = {
      {{1920, 1080}, {300, 290}, {810, 395}}, {{1920, 1080}, {260, 80}, {830, 500}},
      {{1920, 1080}, {300, 363}, {810, 358}}, {{1366, 768}, {301, 291}, {532, 238}},
      {{200, 100}, {301, 101}, {-51, -1}},  // larger than the screen: still down
  };
  for (const Case& c : cases) {
    const POINT p = win32::centred_origin(c.screen, c.window);
    EXPECT_EQ(p.x, c.expected.x) << c.window.cx << "x" << c.window.cy;
    EXPECT_EQ(p.y, c.expected.y) << c.window.cx << "x" << c.window.cy;
  }
}

}  // namespace
}  // namespace marrowfen::testing
