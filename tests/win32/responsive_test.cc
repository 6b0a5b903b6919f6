// run_responsive: the work runs on a thread of its own while the windows'
// thread keeps them answering, carries out the windows' calls of the work, and
// brings up the not-answering notice for a call pending too long.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/pending_call.h"
#include "base/utf16.h"
#include "ui/layout.h"
#include "ui/ui.h"
#include "ui/win32/progress_window.h"
#include "window_test_helpers.h"

namespace marrowfen::testing {
namespace {

struct SeenBox {
  DWORD thread;
  std::wstring text;
};
std::vector<SeenBox> seen;

LRESULT CALLBACK on_window(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE) {
    const HWND box = reinterpret_cast<HWND>(wp);
    wchar_t cls[32] = {};
    GetClassNameW(box, cls, 32);
    if (std::wstring(cls) == L"#32770") {
      seen.push_back({GetWindowThreadProcessId(box, nullptr), box_text(box)});
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

// Polls `done` from the work's thread for up to 10 s: a bound that only
// catches what never happens.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    Sleep(50);
  }
  return done();
}

class RunResponsive : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    hook_ = SetWindowsHookExW(WH_CBT, on_window, nullptr, GetCurrentThreadId());
  }
  void TearDown() override { UnhookWindowsHookEx(hook_); }
  int argc_ = 0;
  std::unique_ptr<Ui> ui_ = open_ui(argc_, nullptr);
  HHOOK hook_ = nullptr;
};

TEST_F(RunResponsive, TheWindowsAnswerAndShowProgressWhileTheWorkWaits) {
  const DWORD windows_thread = GetCurrentThreadId();
  bool answered = false, repainted = false;
  std::wstring line;
  const int result = ui_->run_responsive([&] {
    EXPECT_NE(GetCurrentThreadId(), windows_thread);
    auto progress = ui_->show_updating_window(Appearance::kAtOnce);
    auto* window = dynamic_cast<win32::Win32ProgressWindow*>(progress.get());
    EXPECT_EQ(GetWindowThreadProcessId(window->hwnd(), nullptr), windows_thread);
    for (int i = 1; i <= 500; ++i) {
      progress->show_progress(i, 500, "買いウォッチ " + std::to_string(i) + " / 500");
    }
    // As if waiting for the network: this thread takes no messages now. The
    // windows' thread answers whenever it gets to it; the bound only catches
    // a windows' thread that does not take messages at all.
    DWORD_PTR reply = 0;
    answered =
        SendMessageTimeoutW(window->hwnd(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 15'000, &reply) != 0;
    RedrawWindow(window->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    repainted = eventually([&] { return !GetUpdateRect(window->hwnd(), nullptr, FALSE); });
    eventually([&] { return text_of(window->line()) == L"買いウォッチ 500 / 500"; });
    line = text_of(window->line());
    ui_->info_box("途中の知らせ");
    progress->close();
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(repainted);
  EXPECT_EQ(line, L"買いウォッチ 500 / 500");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread, windows_thread);
  EXPECT_EQ(seen[0].text, L"途中の知らせ");
}

TEST_F(RunResponsive, AFailureOfTheWorkComesBackToTheCaller) {
  EXPECT_THROW(ui_->run_responsive([]() -> int { throw Error("失敗"); }), Error);
  EXPECT_EQ(ui_->run_responsive([] { return 3; }), 3);  // and the next run works
}

// Whether a run is quick is the machine's to say: the window must not be up
// only where the look at it came before the delay had passed since the run
// began (a timer never fires early); a machine that took longer to get
// there says nothing about it, and the test says so.
TEST_F(RunResponsive, AQuickRunNeverShowsTheProgressWindowThatWaitsAMoment) {
  const auto before = std::chrono::steady_clock::now();
  bool visible = false, quick = false;
  ui_->run_responsive([&] {
    auto progress = ui_->show_updating_window(Appearance::kAfterAMoment);
    visible = IsWindowVisible(dynamic_cast<win32::Win32ProgressWindow*>(progress.get())->hwnd());
    quick = std::chrono::steady_clock::now() - before < layout::kProgressDelay;
    return 0;
  });
  EXPECT_EQ(FindWindowW(L"MarrowfenProgress", nullptr), nullptr);
  if (!quick) GTEST_SKIP() << "the run took longer than the window's delay on this machine";
  EXPECT_FALSE(visible);
}

TEST_F(RunResponsive, ACallPendingTooLongBringsUpTheNoticeUntilItIsAnswered) {
  SetEnvironmentVariableW(L"MARROWFEN_NOTICE_AFTER_MS", L"300");
  std::wstring title, text, button;
  bool gone = false;
  ui_->run_responsive([&] {
    HWND notice = nullptr;
    {
      const PendingCall call([] { return std::string("マクロ「py長い処理」の実行"); });
      eventually([&] {
        notice = FindWindowW(L"MarrowfenNotice", nullptr);
        return notice != nullptr && IsWindowVisible(notice);
      });
      title = text_of(notice);
      HWND child = GetWindow(notice, GW_CHILD);
      text = text_of(child);
      button = text_of(GetWindow(child, GW_HWNDNEXT));
    }
    gone = eventually([&] { return !IsWindowVisible(notice); });
    return 0;
  });
  SetEnvironmentVariableW(L"MARROWFEN_NOTICE_AFTER_MS", nullptr);
  EXPECT_EQ(title, L"応答待ち");
  EXPECT_NE(text.find(L"秒以上応答しません"), std::wstring::npos) << to_utf8(text);
  EXPECT_NE(text.find(L"待っている処理: マクロ「py長い処理」の実行"), std::wstring::npos);
  EXPECT_EQ(text.find(L"{"), std::wstring::npos);
  EXPECT_EQ(button, L"中止");
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace marrowfen::testing
