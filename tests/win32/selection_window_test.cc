#include "ui/win32/selection_window.h"

#include <gtest/gtest.h>

#include <functional>

#include "ui/win32/geometry.h"
#include "window_test_helpers.h"

namespace marrowfen::testing {
namespace {

using win32::SelectionWindow;

POINT centred(SIZE window) {
  return win32::centred_origin({GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)},
                               window);
}

TEST(SelectionWindow, TitleSizeAndPlace) {
  SelectionWindow w;
  EXPECT_EQ(text_of(w.hwnd()), L"更新選択");
  const SIZE size = client_size(w.hwnd());
  EXPECT_EQ(size.cx, 300);
  EXPECT_EQ(size.cy, 290);
  const POINT at = top_left(w.hwnd());
  EXPECT_EQ(at.x, centred({300, 290}).x);
  EXPECT_EQ(at.y, centred({300, 290}).y);
  EXPECT_FALSE(GetWindowLongPtrW(w.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST(SelectionWindow, PromptOptionsAndButtonsStackedWithTheirSpacing) {
  SelectionWindow w;
  const RECT prompt = rect_in_parent(w.prompt());
  EXPECT_EQ(text_of(w.prompt()), L"更新するシートを選んでください");
  EXPECT_EQ(prompt.top, 10);
  EXPECT_LE(std::abs(prompt.left - (300 - prompt.right)), 1);  // centred

  const wchar_t* texts[] = {L"全シート更新", L"保有株管理", L"損益管理", L"買いウォッチ",
                            L"売りウォッチ"};
  int top = prompt.bottom + 10;
  for (int i = 1; i <= 5; ++i) {
    const RECT r = rect_in_parent(w.option(i));
    EXPECT_EQ(text_of(w.option(i)), texts[i - 1]);
    EXPECT_EQ(r.left, 80) << i;
    EXPECT_EQ(r.top, top) << i;
    top = r.bottom;
  }

  const RECT run = rect_in_parent(w.run_button());
  const RECT cancel = rect_in_parent(w.cancel_button());
  EXPECT_EQ(text_of(w.run_button()), L"実行");
  EXPECT_EQ(text_of(w.cancel_button()), L"キャンセル");
  EXPECT_EQ(run.top, top + 20);
  EXPECT_EQ(cancel.top, run.top);
  EXPECT_EQ(run.right - run.left, cancel.right - cancel.left);
  EXPECT_EQ(cancel.left - run.right, 40);
  EXPECT_LE(std::abs((run.left - 20) - (300 - cancel.right - 20)), 1);  // row centred
}

TEST(SelectionWindow, OpensWithTheFirstOptionAndTheRunButtonFocused) {
  SelectionWindow w;
  EXPECT_EQ(w.choice(), 1);
  EXPECT_EQ(GetFocus(), w.run_button());
}

// What the user does before the event loop runs; its result once it ends.
struct Action {
  const char* name;
  std::function<void(SelectionWindow&)> act;
  std::optional<int> result;
};

void key(HWND target, WPARAM vk) { PostMessageW(target, WM_KEYDOWN, vk, 0); }
void click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }

const Action kActions[] = {
    {"ReturnAtOnceRunsTheFullRefresh", [](SelectionWindow&) { key(GetFocus(), VK_RETURN); }, 1},
    {"ReturnOnTheCancelButtonStillRuns",
     [](SelectionWindow& w) {
       click(w.option(4));
       SetFocus(w.cancel_button());
       key(w.cancel_button(), VK_RETURN);
     },
     4},
    {"ReturnOnAnOptionRunsIt",
     [](SelectionWindow& w) {
       click(w.option(3));
       key(w.option(3), VK_RETURN);
     },
     3},
    {"RunButton",
     [](SelectionWindow& w) {
       click(w.option(5));
       click(w.run_button());
     },
     5},
    {"ArrowKeysMoveTheChoice",
     [](SelectionWindow& w) {
       SetFocus(w.option(1));
       key(w.option(1), VK_DOWN);
       key(w.option(2), VK_RETURN);
     },
     2},
    {"EscapeCancels", [](SelectionWindow& w) { key(w.run_button(), VK_ESCAPE); }, std::nullopt},
    {"EscapeOnAnOptionCancels",
     [](SelectionWindow& w) {
       click(w.option(2));
       key(w.option(2), VK_ESCAPE);
     },
     std::nullopt},
    {"CancelButton",
     [](SelectionWindow& w) {
       click(w.option(2));
       click(w.cancel_button());
     },
     std::nullopt},
    {"TitleBarCloseCancels",
     [](SelectionWindow& w) {
       click(w.option(2));
       PostMessageW(w.hwnd(), WM_CLOSE, 0, 0);
     },
     std::nullopt},
};

class UserAction : public ::testing::TestWithParam<Action> {};

TEST_P(UserAction, EndsTheLoopWithItsResult) {
  SelectionWindow w;
  GetParam().act(w);
  EXPECT_EQ(w.run(), GetParam().result);
  EXPECT_FALSE(IsWindow(w.hwnd()));
}

INSTANTIATE_TEST_SUITE_P(Keys, UserAction, ::testing::ValuesIn(kActions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marrowfen::testing
