// The boxes are modal; a CBT hook sees each one as it comes up, records it and
// presses OK, so the call returns as it does when the user dismisses it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "base/utf16.h"
#include "ui/ui.h"
#include "window_test_helpers.h"

namespace marrowfen::testing {
namespace {

struct SeenBox {
  std::wstring title;
  std::wstring text;
  RECT rect{};
  RECT ok{};  // the OK button, on the screen
  bool scrolls = false;
  HWND owner = nullptr;
  bool owner_visible = true;
  bool owner_topmost = false;
  bool owner_top_level = false;
};

std::vector<SeenBox> seen;

LRESULT CALLBACK on_window(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE) {
    const HWND box = reinterpret_cast<HWND>(wp);
    wchar_t cls[32] = {};
    GetClassNameW(box, cls, 32);
    if (std::wstring(cls) == L"#32770") {
      SeenBox s;
      s.title = text_of(box);
      s.text = box_text(box);
      GetWindowRect(box, &s.rect);
      GetWindowRect(GetDlgItem(box, IDOK), &s.ok);
      s.scrolls = GetWindowLongPtrW(GetDlgItem(box, 0xFFFF), GWL_STYLE) & WS_VSCROLL;
      s.owner = GetWindow(box, GW_OWNER);
      s.owner_visible = IsWindowVisible(s.owner);
      s.owner_topmost = GetWindowLongPtrW(s.owner, GWL_EXSTYLE) & WS_EX_TOPMOST;
      s.owner_top_level = GetParent(s.owner) == nullptr;
      seen.push_back(s);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

struct Box {
  const char* name;
  std::function<void(Ui&)> show;
  std::wstring title;
  std::wstring text;
};

// The case's name in test listings, instead of the object's bytes.
void PrintTo(const Box& box, std::ostream* os) { *os << box.name; }

const Box kBoxes[] = {
    {"Completion", [](Ui& ui) { ui.info_box("終了しました"); }, L"確認", L"終了しました"},
    {"RateFailure", [](Ui& ui) { ui.info_box("ドル円レートが取得できません！\n'previousClose'"); },
     L"確認", L"ドル円レートが取得できません！\n'previousClose'"},
    {"Error", [](Ui& ui) { ui.error_box("処理中にエラーが発生しました:\nシート「損益管理」"); },
     L"エラー", L"処理中にエラーが発生しました:\nシート「損益管理」"},
};

class BoxesSeen : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    hook_ = SetWindowsHookExW(WH_CBT, on_window, nullptr, GetCurrentThreadId());
  }
  void TearDown() override { UnhookWindowsHookEx(hook_); }
  HHOOK hook_ = nullptr;
};

class MessageBoxes : public BoxesSeen, public ::testing::WithParamInterface<Box> {};

TEST_P(MessageBoxes, ComeUpOwnedByAHiddenTopmostWindowThatGoesWithThem) {
  int argc = 0;
  auto ui = open_ui(argc, nullptr);
  GetParam().show(*ui);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, GetParam().title);
  EXPECT_EQ(seen[0].text, GetParam().text);
  ASSERT_NE(seen[0].owner, nullptr);
  EXPECT_FALSE(seen[0].owner_visible);
  EXPECT_TRUE(seen[0].owner_topmost);
  EXPECT_TRUE(seen[0].owner_top_level);
  EXPECT_FALSE(IsWindow(seen[0].owner));  // destroyed once dismissed
}

INSTANTIATE_TEST_SUITE_P(Kinds, MessageBoxes, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.name); });

bool inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// However long the text, the box and its button stay on the screen, within
// the share of it a box may take; what does not fit scrolls.
TEST_F(BoxesSeen, ALongTextWrapsAndScrollsInABoxThatFits) {
  struct Case {
    const char* name;
    std::string text;
    bool scrolls;
    size_t shown_chars;  // of the text; a longer one is cut with "…"
  };
  std::string lines, long_line = "処理中にエラーが発生しました:\n";
  for (int i = 0; i < 400; ++i) lines += "行 " + std::to_string(i) + "\n";
  while (long_line.size() < 300'000) long_line += "値";  // 100,000 characters and more
  const Case cases[] = {
      {"short", "終了しました", false, 6},
      {"one long line", long_line, true, 5000},
      {"many lines", lines, true, 2290},
  };
  int argc = 0;
  auto ui = open_ui(argc, nullptr);
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  for (const Case& c : cases) {
    seen.clear();
    ui->error_box(c.text);
    ASSERT_EQ(seen.size(), 1u) << c.name;
    const RECT& box = seen[0].rect;
    EXPECT_TRUE(inside(box, screen)) << c.name;
    EXPECT_LE(box.right - box.left, 0.8 * screen.right) << c.name;
    EXPECT_LE(box.bottom - box.top, 0.8 * screen.bottom) << c.name;
    EXPECT_TRUE(inside(seen[0].ok, box)) << c.name;
    EXPECT_EQ(seen[0].scrolls, c.scrolls) << c.name;
    const std::wstring given = to_wide(c.text);
    EXPECT_EQ(seen[0].text.substr(0, c.shown_chars), given.substr(0, c.shown_chars)) << c.name;
    EXPECT_EQ(seen[0].text.size(), c.shown_chars + (given.size() > c.shown_chars ? 1 : 0))
        << c.name;
  }
}

}  // namespace
}  // namespace marrowfen::testing
