// The watch for Basic run-time errors around a macro's call, against the
// headless office of these tests. The desktop office, where the error opens
// the Basic IDE with its box, is met end to end (tests/e2e, desktop-basic-error).
#include "base/error.h"
#include "host/uno/office_documents.h"
#include "office_test_base.h"

namespace marrowfen::testing {
namespace {

using ::testing::HasSubstr;

constexpr const char* kSlowMacros = R"BASIC(Option Compatible

' Longer than several looks of the watch at the office's frames.
Function ゆっくり成功() As String
  Wait 350
  ThisComponent.Sheets.getByName("取引履歴").getCellRangeByName("Z5").setString("済")
  ゆっくり成功 = ""
End Function

Function ゆっくり失敗() As String
  Wait 350
  ゆっくり失敗 = "エラー: 遅れて失敗"
End Function

' Stops on an error it does not trap, between its two writes.
Function 割り算で止まる() As String
  Dim zero As Integer
  ThisComponent.Sheets.getByName("取引履歴").getCellRangeByName("Z6").setString("前")
  割り算で止まる = 1 / zero
  ThisComponent.Sheets.getByName("取引履歴").getCellRangeByName("Z7").setString("後")
End Function
)BASIC";

class BasicErrors : public OfficeTest {
 protected:
  void prepare(const office::ModelRef& model) override {
    OfficeTest::prepare(model);
    office::put_basic_module(model, "Standard", "Slow", kSlowMacros);
  }
};

TEST_F(BasicErrors, AMacroLongerThanALookCountsAsItReturns) {
  const auto book = workbook();
  book->run_macro("ゆっくり成功");
  EXPECT_EQ(book->sheet("取引履歴")->get("Z5"), CellValue("済"));
  try {
    book->run_macro("ゆっくり失敗");
    ADD_FAILURE() << "the failure was not reported";
  } catch (const Error& e) {
    EXPECT_THAT(e.description(),
                HasSubstr("マクロ「ゆっくり失敗」が失敗しました: エラー: 遅れて失敗"));
  }
}

// What cannot be seen: a headless office opens no Basic IDE and shows no box,
// so the macro just stops and the call returns as if it had succeeded.
TEST_F(BasicErrors, AHeadlessOfficeLetsTheCallReturnAsTheMacroLeftIt) {
  const auto book = workbook();
  EXPECT_NO_THROW(book->run_macro("割り算で止まる"));
  const auto sheet = book->sheet("取引履歴");
  EXPECT_EQ(sheet->get("Z6"), CellValue("前"));
  EXPECT_TRUE(sheet->get("Z7").is_empty());
}

}  // namespace
}  // namespace marrowfen::testing
