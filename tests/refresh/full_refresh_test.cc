#include "refresh/full_refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/portfolio.h"

namespace marrowfen::testing {
namespace {

using ::testing::ElementsAre;

class FullRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w.market.records["AAPL"] = record({{"regularMarketPrice", 190.5}});
    w.host.put("売りウォッチ", "A5", "AAPL");
    w.host.put("買いウォッチ", "A5", "AAPL");
    for (const char* s : {"損益管理", "保有株管理"}) {
      w.host.put(s, "B5", "AAPL");
      w.host.put(s, "F5", 1.0);
    }
    w.host.set_active("取引履歴");
  }
  World w;
};

TEST_F(FullRefreshTest, RefreshesTheFourSheetsInOrderEachActivatedFirst) {
  w.host.put("損益管理", "A2", 140.0);
  FullRefresh(w.services).run(std::nullopt);
  EXPECT_THAT(
      w.host.trace({HostOp::kActivate, HostOp::kMacro}),
      ElementsAre("activate 売りウォッチ", "macro py売りイベント停止", "macro py売りイベント再開",
                  "activate 買いウォッチ", "macro py買いイベント停止", "macro py買いイベント再開",
                  "activate 損益管理", "macro py損益管理フィルタ解除",
                  "macro py損益管理自動計算解除", "macro py損益管理ソート2",
                  "macro py損益管理ソート", "activate 保有株管理", "macro py保有株管理フィルタ解除",
                  "macro py保有株管理自動計算解除", "macro py保有株管理ソート2",
                  "macro py保有株管理ソート"));
  for (const char* s : {"売りウォッチ", "買いウォッチ"}) {
    EXPECT_EQ(w.host.cell(s, "C5"), CellValue(190.5)) << s;
  }
  EXPECT_EQ(w.host.cell("損益管理", "A2"), CellValue(140.0));  // no rate: A2 kept
  EXPECT_TRUE(w.host.cell("取引履歴", "C5").is_empty());
}

TEST_F(FullRefreshTest, AMissingSheetStopsItAfterTheSheetsBefore) {
  FakeHost& h = w.host;
  h.data("買いウォッチ").name = "買いウォッチ(旧)";
  EXPECT_THROW(FullRefresh(w.services).run(155.12), Error);
  EXPECT_EQ(h.cell("売りウォッチ", "C5"), CellValue(190.5));
  EXPECT_TRUE(h.cell("損益管理", "G5").is_empty());
  EXPECT_TRUE(h.cell("保有株管理", "G5").is_empty());
}

}  // namespace
}  // namespace marrowfen::testing
