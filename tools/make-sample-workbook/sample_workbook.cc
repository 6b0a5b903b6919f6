#include "sample_workbook.h"

#include <com/sun/star/awt/Point.hpp>
#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/awt/XControlModel.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XIndexContainer.hpp>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/XEventsSupplier.hpp>
#include <com/sun/star/drawing/XControlShape.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/drawing/XShapes.hpp>
#include <com/sun/star/form/XFormsSupplier.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/script/ScriptEventDescriptor.hpp>
#include <com/sun/star/script/XEventAttacherManager.hpp>
#include <com/sun/star/sheet/XDatabaseRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCellRange.hpp>

#include "host/uno/uno_strings.h"
#include "sample_data.h"
#include "sample_macros.h"
#include "sheet_writer.h"

namespace marrowfen::sample {
namespace {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;
using namespace std::chrono;

constexpr const char* kSheetOrder[] = {"取引履歴",     "保有株管理", "損益管理",  "買いウォッチ",
                                       "売りウォッチ", "資産推移",   "個別株推移"};
constexpr int kFirstRow = 5;
constexpr double kRate = 149.85;
// Totals sum this far down, well past any list the sample makes.
const std::string kSumEnd = "2000";

std::string sum_of(const char* col) {
  return std::string("=SUM(") + col + "5:" + col + kSumEnd + ")";
}

// A position row's formula with "#" standing for the row number.
std::string in_row(std::string text, int row) {
  const std::string number = std::to_string(row);
  for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at)) {
    text.replace(at, 1, number);
    at += number.size();
  }
  return text;
}

DateTime day(Date d) { return at_midnight(d); }

// The closed-position flag the sort macros sort by: the number 0 in F, not an
// empty cell (which a formula would also take for 0).
const char* kClosedFlag = "=IF(AND(ISNUMBER(F#);F#=0);1;0)";

void trade_history(SheetWriter& s, const std::vector<Position>& held) {
  s.put("A1", "取引履歴");
  s.row(3, 1, {"日付", "ティッカー", "銘柄名", "売買", "数量", "単価", "通貨", "備考"});
  int row = 4;
  for (const auto& p : held) {
    s.row(row++, 1,
          {day(p.acquired), p.ticker, p.name, "買", p.quantity > 0 ? p.quantity : 50.0, p.cost,
           p.currency, ""});
  }
  s.row(row, 1, {day(year{2024} / 8 / 1), "INTC", "インテル", "売", 50.0, 31.5, "USD", "全株売却"});
}

void holdings(SheetWriter& s, const std::vector<Position>& held) {
  s.put("A1", "為替レート（USD/JPY）");
  s.put("A2", kRate);
  s.row(1, 9, {"評価額合計（円）", "取得額合計（円）", "評価損益合計（円）", "損益率"});
  s.row(1, 15,
        {"評価額合計（ドル）", "取得額合計（ドル）", "評価損益合計（ドル）", "年間配当合計（円）"});
  s.formula(2, 9, sum_of("I"));
  s.formula(2, 10, sum_of("K"));
  s.formula(2, 11, sum_of("L"));
  s.formula(2, 12, "=IF(J2=0;0;K2/J2)");
  s.formula(2, 15, sum_of("O"));
  s.formula(2, 16, sum_of("P"));
  s.formula(2, 17, sum_of("Q"));
  s.formula(2, 18, sum_of("R"));
  s.put("C2", "保有株管理");
  s.row(4, 1,
        {"通貨",
         "ティッカー",
         "銘柄名",
         "取得日",
         "取得単価",
         "数量",
         "現在値",
         "評価額（現地）",
         "評価額（円）",
         "取得額（現地）",
         "取得額（円）",
         "評価損益（円）",
         "損益率",
         "構成比",
         "評価額（ドル）",
         "取得額（ドル）",
         "評価損益（ドル）",
         "年間配当（円）",
         "目標株価",
         "",
         "配当利回り",
         "",
         "決済済",
         "備考"});
  int row = kFirstRow;
  for (const auto& p : held) {
    const bool open = p.quantity > 0;
    s.row(row, 1, {p.currency, p.ticker, p.name, day(p.acquired), p.cost, p.quantity});
    if (open) s.put(row, 7, p.price);
    if (open) s.put(row, 21, p.yield);
    if (*p.note != '\0') s.put(row, 24, p.note);
    const std::pair<int, const char*> formulas[] = {
        {8, "=IF(G#=\"\";\"\";F#*G#)"},
        {9, "=IF(H#=\"\";\"\";IF(A#=\"JPY\";H#;H#*$A$2))"},
        {10, "=IF(E#=\"\";\"\";E#*F#)"},
        {11, "=IF(J#=\"\";\"\";IF(A#=\"JPY\";J#;J#*$A$2))"},
        {12, "=IF(OR(I#=\"\";K#=\"\");\"\";I#-K#)"},
        {13, "=IF(OR(L#=\"\";K#=0);\"\";L#/K#)"},
        {14, "=IF(OR(I#=\"\";$I$2=0);\"\";I#/$I$2)"},
        {15, "=IF(H#=\"\";\"\";IF(A#=\"JPY\";H#/$A$2;H#))"},
        {16, "=IF(J#=\"\";\"\";IF(A#=\"JPY\";J#/$A$2;J#))"},
        {17, "=IF(OR(O#=\"\";P#=\"\");\"\";O#-P#)"},
        {18, "=IF(OR(I#=\"\";U#=\"\");\"\";I#*U#)"},
        {23, kClosedFlag},
    };
    for (const auto& [col, text] : formulas) s.formula(row, col, in_row(text, row));
    ++row;
  }
  const int last = row - 1;
  s.format(12, 2, 2, "0.00%");
  for (int col : {13, 14, 21}) s.format(col, kFirstRow, last, "0.00%");
  for (int col : {9, 10, 11, 12, 18}) s.format(col, kFirstRow, last, "#,##0");
}

void profit_and_loss(SheetWriter& s, const std::vector<Position>& held) {
  s.put("A1", "為替レート（USD/JPY）");
  s.put("A2", kRate);
  s.put("C2", "損益管理");
  s.row(1, 10, {"評価額合計（円）", "取得額合計（円）"});
  s.formula(2, 10, sum_of("J"));
  s.formula(2, 11, sum_of("K"));
  s.put(1, 24, "評価損益合計（円）");
  s.formula(2, 24, sum_of("X"));
  s.row(4, 1,
        {"通貨", "ティッカー", "銘柄名", "取得日", "取得単価", "数量", "現在値", "評価額（現地）",
         "取得額（現地）", "評価額（円）", "取得額（円）", "評価損益（現地）"});
  s.row(4, 24, {"評価損益（円）", "損益率"});
  s.row(4, 35, {"セクター", "決済済"});
  int row = kFirstRow;
  for (const auto& p : held) {
    const bool open = p.quantity > 0;
    s.row(row, 1, {p.currency, p.ticker, p.name, day(p.acquired), p.cost, p.quantity});
    if (open) s.put(row, 7, p.price);
    if (open) s.put(row, 35, p.sector);
    const std::pair<int, const char*> formulas[] = {
        {8, "=IF(G#=\"\";\"\";F#*G#)"},
        {9, "=E#*F#"},
        {10, "=IF(H#=\"\";\"\";IF(A#=\"JPY\";H#;H#*$A$2))"},
        {11, "=IF(A#=\"JPY\";I#;I#*$A$2)"},
        {12, "=IF(H#=\"\";\"\";H#-I#)"},
        {24, "=IF(J#=\"\";\"\";J#-K#)"},
        {25, "=IF(OR(X#=\"\";K#=0);\"\";X#/K#)"},
        {36, kClosedFlag},
    };
    for (const auto& [col, text] : formulas) s.formula(row, col, in_row(text, row));
    ++row;
  }
  s.format(25, kFirstRow, row - 1, "0.00%");
}

void watch_list(SheetWriter& s, const char* title, const std::vector<Watch>& list, bool buying) {
  s.put("A1", "為替レート（USD/JPY）");
  s.put("A2", kRate);
  s.row(1, 2, {"イベント", title, "最終手入力"});
  s.put("B2", "有効");
  s.row(4, 1,
        {"ティッカー", "銘柄名", "現在値", "前回値", "52週安値", "52週高値", "前回比",
         "高値からの下落率", "目標株価", "判定"});
  int row = kFirstRow;
  for (const auto& w : list) {
    s.row(row, 1, {w.ticker, w.name, w.price, "", "", "", "", "", w.target});
    s.formula(row, 7, in_row("=IF(OR(C#=\"\";D#=\"\";D#=0);\"\";C#/D#-1)", row));
    s.formula(row, 8, in_row("=IF(OR(C#=\"\";F#=\"\";F#=0);\"\";C#/F#-1)", row));
    s.formula(row, 10,
              in_row(buying ? "=IF(OR(C#=\"\";I#=\"\");\"\";IF(C#<=I#;\"買い時\";\"\"))"
                            : "=IF(OR(C#=\"\";I#=\"\");\"\";IF(C#>=I#;\"売り時\";\"\"))",
                     row));
    ++row;
  }
  for (int col : {7, 8}) s.format(col, kFirstRow, row - 1, "0.00%");
}

// Three earlier business days of history; the program adds the next ones.
void asset_history(SheetWriter& s) {
  s.put("A1", "資産推移");
  s.put("B6", "最終記録日");
  s.put("B8", "保有株管理の2行目の合計を、営業日ごとに16行目から記録します");
  s.row(15, 3,
        {"日付", "評価額合計（円）", "取得額合計（円）", "評価損益合計（円）", "損益率",
         "為替レート", "評価額合計（ドル）", "取得額合計（ドル）", "評価損益合計（ドル）",
         "年間配当合計（円）", "年", "月", "月番号"});
  const Date days[] = {year{2024} / 9 / 4, year{2024} / 9 / 5, year{2024} / 9 / 6};
  const double rates[] = {143.7, 143.4, 142.3};
  int row = 16;
  for (int i = 0; i < 3; ++i) {
    const double r = rates[i];
    const double usd = 24400 + 150 * i;
    s.row(row, 3,
          {day(days[i]), usd * r + 280000, 15600 * r + 210000, usd * r - 15600 * r + 70000,
           (usd - 15600) / 15600, r, usd + 1900, 15600 + 1400.0, usd - 15600 + 500, 620 * r, "2024",
           "09", 2024 * 12 + 9.0});
    ++row;
  }
  s.put("C6", day(days[2]));
}

void position_history(SheetWriter& s, const std::vector<Position>& held) {
  s.row(1, 1,
        {"日付", "ティッカー", "数量", "現在値", "評価額（円）", "取得額（円）", "為替レート",
         "評価損益（円）", "損益率", "年", "月番号", "ティッカー月", "ティッカー年"});
  const Date earlier = year{2024} / 9 / 6;
  const double rate = 142.3;
  int row = 2;
  for (const auto& p : held) {
    if (p.quantity == 0 || row > 4) break;
    const double value = p.quantity * p.price * rate;
    const double cost = p.quantity * p.cost * rate;
    const double index = 2024 * 12 + 9;
    s.row(row, 1,
          {day(earlier), p.ticker, p.quantity, p.price, value, cost, rate, value - cost,
           (value - cost) / cost, "2024", index, p.ticker + std::to_string(int(index)),
           std::string(p.ticker) + "2024"});
    ++row;
  }
}

constexpr const char* kListName = "保有株一覧";

// The list of the holdings sheet gets an AutoFilter, as an author's workbook
// would have, so that "フィルタ解除" has something to undo.
void add_autofilter(const office::ModelRef& model, int last_row) {
  Reference<css::beans::XPropertySet> properties(model, UNO_QUERY_THROW);
  Reference<css::sheet::XDatabaseRanges> ranges(properties->getPropertyValue("DatabaseRanges"),
                                                UNO_QUERY_THROW);
  css::table::CellRangeAddress area;
  area.Sheet = 1;
  area.StartColumn = 0;
  area.StartRow = 3;
  area.EndColumn = 23;
  area.EndRow = last_row - 1;
  ranges->addNewByName(office::to_ou(kListName), area);
  Reference<css::beans::XPropertySet>(ranges->getByName(office::to_ou(kListName)), UNO_QUERY_THROW)
      ->setPropertyValue("AutoFilter", css::uno::Any(true));
}

void on_change(const Reference<css::sheet::XSpreadsheet>& sheet, const char* macro) {
  css::beans::PropertyValue entries[2];
  entries[0].Name = "EventType";
  entries[0].Value <<= rtl::OUString("Script");
  entries[1].Name = "Script";
  entries[1].Value <<= office::to_ou(std::string("vnd.sun.star.script:Standard.Module1.") + macro +
                                     "?language=Basic&location=document");
  Reference<css::document::XEventsSupplier>(sheet, UNO_QUERY_THROW)
      ->getEvents()
      ->replaceByName("OnChange",
                      css::uno::Any(css::uno::Sequence<css::beans::PropertyValue>(entries, 2)));
}

// The launcher's push buttons (docs/launcher.md), over the free cells of the
// header rows from E1 on, bound to its routines in the module "Launcher".
constexpr const char* kLauncherModule = "Launcher";
constexpr struct {
  const char* label;
  const char* routine;
} kButtons[] = {
    {"このシートを更新", "marrowfenでこのシートを更新"},
    {"すべて更新", "marrowfenですべて更新"},
};
constexpr int kButtonWidth = 3600;  // 1/100 mm
constexpr int kButtonGap = 200;

std::string document_script(const char* module, const char* routine) {
  return std::string("vnd.sun.star.script:Standard.") + module + "." + routine +
         "?language=Basic&location=document";
}

void add_buttons(const office::ModelRef& model, const Reference<css::sheet::XSpreadsheet>& sheet,
                 int sheet_index) {
  Reference<css::lang::XMultiServiceFactory> factory(model, UNO_QUERY_THROW);
  Reference<css::container::XIndexAccess> pages(
      Reference<css::drawing::XDrawPagesSupplier>(model, UNO_QUERY_THROW)->getDrawPages(),
      UNO_QUERY_THROW);
  Reference<css::drawing::XShapes> page(pages->getByIndex(sheet_index), UNO_QUERY_THROW);
  const auto forms = Reference<css::form::XFormsSupplier>(page, UNO_QUERY_THROW)->getForms();
  Reference<css::container::XIndexContainer> form(
      factory->createInstance("com.sun.star.form.component.Form"), UNO_QUERY_THROW);
  forms->insertByName("marrowfen", css::uno::Any(form));

  const auto anchor = Reference<css::table::XCellRange>(sheet, UNO_QUERY_THROW)
                          ->getCellRangeByName("E1")
                          ->getCellByPosition(0, 0);
  Reference<css::beans::XPropertySet> anchor_properties(anchor, UNO_QUERY_THROW);
  css::awt::Point at;
  anchor_properties->getPropertyValue("Position") >>= at;
  css::awt::Size cell;
  anchor_properties->getPropertyValue("Size") >>= cell;

  sal_Int32 index = 0;
  for (const auto& b : kButtons) {
    Reference<css::beans::XPropertySet> button(
        factory->createInstance("com.sun.star.form.component.CommandButton"), UNO_QUERY_THROW);
    button->setPropertyValue("Name", css::uno::Any(office::to_ou(b.routine)));
    button->setPropertyValue("Label", css::uno::Any(office::to_ou(b.label)));
    form->insertByIndex(index, css::uno::Any(button));
    Reference<css::drawing::XControlShape> shape(
        factory->createInstance("com.sun.star.drawing.ControlShape"), UNO_QUERY_THROW);
    shape->setControl(Reference<css::awt::XControlModel>(button, UNO_QUERY_THROW));
    page->add(Reference<css::drawing::XShape>(shape, UNO_QUERY_THROW));
    shape->setPosition(css::awt::Point(at.X + index * (kButtonWidth + kButtonGap), at.Y));
    shape->setSize(css::awt::Size(kButtonWidth, 2 * cell.Height));
    css::script::ScriptEventDescriptor event;
    event.ListenerType = "XActionListener";
    event.EventMethod = "actionPerformed";
    event.ScriptType = "Script";
    event.ScriptCode = office::to_ou(document_script(kLauncherModule, b.routine));
    Reference<css::script::XEventAttacherManager>(form, UNO_QUERY_THROW)
        ->registerScriptEvent(index, event);
    ++index;
  }
}

std::vector<Reference<css::sheet::XSpreadsheet>> lay_out_sheets(const office::ModelRef& model) {
  const auto sheets =
      Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets();
  Reference<css::container::XIndexAccess> by_index(sheets, UNO_QUERY_THROW);
  Reference<css::container::XNamed>(by_index->getByIndex(0), UNO_QUERY_THROW)
      ->setName(office::to_ou(kSheetOrder[0]));
  for (sal_Int16 i = 1; i < static_cast<sal_Int16>(std::size(kSheetOrder)); ++i) {
    sheets->insertNewByName(office::to_ou(kSheetOrder[i]), i);
  }
  std::vector<Reference<css::sheet::XSpreadsheet>> out;
  for (sal_Int32 i = 0; i < by_index->getCount(); ++i) {
    out.emplace_back(by_index->getByIndex(i), UNO_QUERY_THROW);
  }
  return out;
}

}  // namespace

std::string_view default_macros() { return kMacros; }

void build(const std::shared_ptr<office::Connection>& connection, const office::ModelRef& model,
           int count, std::string_view macros) {
  const auto document = std::make_shared<office::Document>(
      connection, Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW));
  const auto sheets = lay_out_sheets(model);
  const auto writer = [&](int index) { return SheetWriter(document, sheets[index]); };
  const auto held = positions(count);

  auto history = writer(0);
  trade_history(history, held);
  auto hold = writer(1);
  holdings(hold, held);
  auto pl = writer(2);
  profit_and_loss(pl, held);
  auto buy = writer(3);
  watch_list(buy, "買いウォッチ", buy_watch(count), true);
  auto sell = writer(4);
  watch_list(sell, "売りウォッチ", sell_watch(count), false);
  auto assets = writer(5);
  asset_history(assets);
  auto per_position = writer(6);
  position_history(per_position, held);

  add_autofilter(model, kFirstRow + static_cast<int>(held.size()) - 1);
  office::put_basic_module(model, "Standard", "Module1", macros);
  office::put_basic_module(model, "Standard", kLauncherModule, kLauncher);
  on_change(sheets[3], "ウォッチ変更時");
  on_change(sheets[4], "ウォッチ変更時");
  for (int quote_sheet = 1; quote_sheet <= 4; ++quote_sheet)
    add_buttons(model, sheets[quote_sheet], quote_sheet);
  // Opened in the desktop office, the buttons answer clicks at once.
  Reference<css::beans::XPropertySet>(model, UNO_QUERY_THROW)
      ->setPropertyValue("ApplyFormDesignMode", css::uno::Any(false));
}

}  // namespace marrowfen::sample
