// The boxes are modal; a CBT hook sees each one as it comes up, records it and
// presses OK, so the call returns as it does when the user dismisses it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ui/ui.h"
#include "window_test_helpers.h"

namespace marrowfen::testing {
namespace {

struct SeenBox {
  std::wstring title;
  std::wstring text;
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
      s.text = text_of(GetDlgItem(box, 0xFFFF));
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

const Box kBoxes[] = {
    {"Completion", [](Ui& ui) { ui.info_box("終了しました"); }, L"確認", L"終了しました"},
    {"RateFailure", [](Ui& ui) { ui.info_box("ドル円レートが取得できません！\n'previousClose'"); },
     L"確認", L"ドル円レートが取得できません！\n'previousClose'"},
    {"Error", [](Ui& ui) { ui.error_box("処理中にエラーが発生しました:\nシート「損益管理」"); },
     L"エラー", L"処理中にエラーが発生しました:\nシート「損益管理」"},
};

class MessageBoxes : public ::testing::TestWithParam<Box> {
 protected:
  void SetUp() override {
    seen.clear();
    hook_ = SetWindowsHookExW(WH_CBT, on_window, nullptr, GetCurrentThreadId());
  }
  void TearDown() override { UnhookWindowsHookEx(hook_); }
  HHOOK hook_ = nullptr;
};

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

}  // namespace
}  // namespace marrowfen::testing
