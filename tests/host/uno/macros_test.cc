// Workbook macros through the host, by name, with and without the date.
#include <chrono>
#include <optional>
#include <thread>

#include "base/error.h"
#include "base/pending_call.h"
#include "office_test_base.h"

namespace marrowfen::testing {
namespace {

using ::testing::HasSubstr;

class Macros : public OfficeTest {};

TEST_F(Macros, RunByNameInAnyLibraryAndModule) {
  const auto book = workbook();
  book->run_macro("印を付ける");
  book->run_macro("markfromotherlibrary");  // Basic names ignore letter case
  const auto trace = book->sheet("取引履歴");
  EXPECT_EQ(trace->get("Z1"), CellValue("済"));
  EXPECT_EQ(trace->get("Z3"), CellValue("other"));
}

// ThisComponent, in the macros of a document run through its script
// provider, is that document, whichever document the user has in front
// (docs/host-uno.md; a desktop office behaves alike).
TEST_F(Macros, AWorkbooksMacrosWorkOnItsOwnDocument) {
  const auto book = workbook();
  const auto other = office::new_workbook(connection()->context());
  office::make_current(other);
  book->run_macro("印を付ける");
  EXPECT_EQ(book->sheet("取引履歴")->get("Z1"), CellValue("済"));
  office::close(other);
}

TEST_F(Macros, TheDateGoesAsItsSerial) {
  const auto book = workbook();
  const DateTime day{std::chrono::year{2024} / 3 / 5, std::chrono::seconds{0}};
  book->run_macro("py日付を書く", day);
  EXPECT_EQ(book->sheet("取引履歴")->get("Z2"), CellValue(to_serial(day)));
}

TEST_F(Macros, FailuresNameTheMacro) {
  const auto book = workbook();
  const struct {
    const char* macro;
    const char* says;
  } cases[] = {
      {"py存在しないマクロ", "マクロ「py存在しないマクロ」がブックにありません"},
      {"失敗する", "マクロ「失敗する」が失敗しました: エラー: シートがありません"},
  };
  for (const auto& c : cases) {
    try {
      book->run_macro(c.macro);
      ADD_FAILURE() << c.macro;
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.says));
    }
  }
  for (const auto& c : cases) {
    try {
      book->run_macro(c.macro, DateTime{std::chrono::year{2024} / 1 / 2, {}});
      ADD_FAILURE() << c.macro;
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.says));
    }
  }
  // A result that does not begin with the failure word is success.
  EXPECT_NO_THROW(book->run_macro("py日付を書く", DateTime{std::chrono::year{2024} / 1 / 2, {}}));
}

// While a macro runs, another thread (the windows') can name what the
// program waits for; once it returns, nothing is pending. The macro runs
// until the test, having seen it pending for a second, lets it end.
TEST_F(Macros, ARunningMacroIsNamedAsPending) {
  const auto book = workbook();
  EXPECT_FALSE(pending_call());
  std::thread running([&] { book->run_macro("py待つ"); });
  std::optional<Pending> seen;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!seen && std::chrono::steady_clock::now() < give_up) {
    if (const auto now = pending_call(); now && now->waited > std::chrono::seconds(1)) seen = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Past the host, so that the test's own call is not what is pending.
  raw_cell("取引履歴", "Z8")->setFormula("go");
  running.join();
  ASSERT_TRUE(seen) << "the macro was never seen pending for a second";
  EXPECT_EQ(seen->what, "マクロ「py待つ」の実行");
  EXPECT_FALSE(pending_call());
}

}  // namespace
}  // namespace marrowfen::testing
