#include "ui/qt/selection_window.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <optional>

#include "suites.h"
#include "user.h"

using marrowfen::qt::SelectionWindow;
using marrowfen::test::press;
using marrowfen::test::ui;
using marrowfen::test::when_window_shown;

namespace {

const QString kTitle = QStringLiteral("更新選択");

// Opens the window through the real entry point and lets `user` act on it.
std::optional<int> select_with(std::function<void(SelectionWindow&)> user) {
  when_window_shown(kTitle,
                    [user](QWidget& window) { user(*qobject_cast<SelectionWindow*>(&window)); });
  return ui().select();
}

QRect in_window(const QWidget& widget) {
  return QRect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
}

// What the user sees when the window opens, gathered so that it can be checked
// after the window is gone.
struct Seen {
  QString title;
  QRect geometry;
  QRect frame;
  bool on_top = true;
  QString prompt;
  QRect prompt_box;
  QStringList options;
  QList<QRect> option_boxes;
  int checked = 0;
  bool run_has_focus = false;
  QString run_text, cancel_text;
  QRect run_box, cancel_box;
  bool auto_default = true;
  int zero_width = 0;
  int cancel_text_width = 0;
};

Seen look_at(SelectionWindow& window) {
  Seen seen;
  seen.title = window.windowTitle();
  seen.geometry = window.geometry();
  seen.frame = window.frameGeometry();
  seen.on_top = window.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  const auto* prompt = window.findChild<QLabel*>();
  seen.prompt = prompt->text();
  seen.prompt_box = in_window(*prompt);
  for (const QRadioButton* option : window.findChildren<QRadioButton*>()) {
    seen.options << option->text();
    seen.option_boxes << in_window(*option);
  }
  seen.checked = window.choice();
  seen.run_has_focus = QApplication::focusWidget() == window.run_button();
  seen.run_text = window.run_button()->text();
  seen.cancel_text = window.cancel_button()->text();
  seen.run_box = in_window(*window.run_button());
  seen.cancel_box = in_window(*window.cancel_button());
  seen.auto_default = window.run_button()->autoDefault() || window.cancel_button()->autoDefault();
  seen.zero_width = window.fontMetrics().horizontalAdvance(QLatin1Char('0'));
  seen.cancel_text_width =
      window.cancel_button()->fontMetrics().horizontalAdvance(seen.cancel_text);
  return seen;
}

}  // namespace

class SelectionWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // One look at the window as it opens serves the checks of its appearance.
  void initTestCase() {
    select_with([this](SelectionWindow& window) {
      seen_ = look_at(window);
      press(Qt::Key_Escape);
    });
  }

  void opens_centred_with_its_texts_and_option_1() {
    const Seen& seen = seen_;
    QCOMPARE(seen.title, kTitle);
    QCOMPARE(seen.geometry, QRect(810, 395, 300, 290));
    QCOMPARE(seen.frame.topLeft(), QPoint(810, 395));
    QVERIFY(!seen.on_top);
    QCOMPARE(seen.prompt, QStringLiteral("更新するシートを選んでください"));
    QCOMPARE(seen.options, QStringList({"全シート更新", "保有株管理", "損益管理", "買いウォッチ",
                                        "売りウォッチ"}));
    QCOMPARE(seen.checked, 1);
    QVERIFY(seen.run_has_focus);
    QCOMPARE(seen.run_text, QStringLiteral("実行"));
    QCOMPARE(seen.cancel_text, QStringLiteral("キャンセル"));
    QVERIFY(!seen.auto_default);
  }

  void stacks_its_contents_from_the_top_with_the_set_spacing() {
    const Seen& seen = seen_;
    QCOMPARE(seen.prompt_box.top(), 10);
    QVERIFY(qAbs(seen.prompt_box.center().x() - 150) <= 1);
    QCOMPARE(seen.option_boxes.front().top(), seen.prompt_box.bottom() + 1 + 10);
    for (int i = 0; i < seen.option_boxes.size(); ++i) {
      QCOMPARE(seen.option_boxes[i].left(), 80);
      if (i > 0) QCOMPARE(seen.option_boxes[i].top(), seen.option_boxes[i - 1].bottom() + 1);
    }
    QCOMPARE(seen.run_box.top(), seen.option_boxes.back().bottom() + 1 + 20);
    QCOMPARE(seen.cancel_box.top(), seen.run_box.top());
    QCOMPARE(seen.cancel_box.left() - seen.run_box.right() - 1, 40);
    const int row_centre = (seen.run_box.left() + seen.cancel_box.right()) / 2;
    QVERIFY(qAbs(row_centre - 150) <= 1);
  }

  // Eight digits fit between the button's margins, and so does "キャンセル":
  // neither the style's 80 px minimum nor a clipped text.
  void buttons_are_eight_characters_wide() {
    const Seen& seen = seen_;
    QCOMPARE(seen.run_box.width(), seen.cancel_box.width());
    QVERIFY2(seen.run_box.width() >= 8 * seen.zero_width,
             qPrintable(QString::number(seen.run_box.width())));
    QVERIFY(seen.run_box.width() <= 8 * seen.zero_width + 24);
    QVERIFY(seen.run_box.width() >= seen.cancel_text_width);
  }

  // How the user leaves the window, and what select() then returns (0: nothing).
  void returns_the_choice_only_when_run_data() {
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::newRow("Return at once runs the full refresh") << 0 << "run"
                                                          << "Return" << 1;
    QTest::newRow("Return after choosing 3") << 3 << "run"
                                             << "Return" << 3;
    QTest::newRow("Return with the cancel button focused") << 5 << "cancel"
                                                           << "Return" << 5;
    QTest::newRow("Return with an option focused") << 2 << "option"
                                                   << "Return" << 2;
    QTest::newRow("keypad Enter") << 4 << "run"
                                  << "Enter" << 4;
    QTest::newRow("clicking 実行") << 4 << "run"
                                   << "click run" << 4;
    QTest::newRow("clicking キャンセル") << 3 << "run"
                                         << "click cancel" << 0;
    QTest::newRow("Escape") << 2 << "run"
                            << "Escape" << 0;
    QTest::newRow("Escape with an option focused") << 3 << "option"
                                                   << "Escape" << 0;
    QTest::newRow("title-bar close") << 2 << "run"
                                     << "close" << 0;
  }
  void returns_the_choice_only_when_run() {
    QFETCH(int, option);
    QFETCH(QString, focus);
    QFETCH(QString, action);
    QFETCH(int, result);
    const auto chosen = select_with([=](SelectionWindow& window) {
      const auto options = window.findChildren<QRadioButton*>();
      if (option > 0) QTest::mouseClick(options[option - 1], Qt::LeftButton);
      if (focus == "run") window.run_button()->setFocus();
      if (focus == "cancel") window.cancel_button()->setFocus();
      if (focus == "option") options[qMax(option, 1) - 1]->setFocus();
      if (action == "Return") press(Qt::Key_Return);
      if (action == "Enter") press(Qt::Key_Enter);
      if (action == "Escape") press(Qt::Key_Escape);
      if (action == "click run") QTest::mouseClick(window.run_button(), Qt::LeftButton);
      if (action == "click cancel") QTest::mouseClick(window.cancel_button(), Qt::LeftButton);
      if (action == "close") window.windowHandle()->close();
    });
    QCOMPARE(chosen, result ? std::optional<int>(result) : std::nullopt);
    QCOMPARE(marrowfen::test::visible_windows(kTitle), 0);
  }

  // The options form one stop of the tab chain (entered backwards from the run
  // button at the last one); arrows move among them and Space selects.
  void options_can_be_chosen_with_the_keyboard() {
    const auto chosen = select_with([](SelectionWindow&) {
      for (Qt::Key key : {Qt::Key_Backtab, Qt::Key_Up, Qt::Key_Space, Qt::Key_Return}) {
        press(key);
      }
    });
    QCOMPARE(chosen, std::optional<int>(4));
  }

 private:
  Seen seen_;
};

MARROWFEN_UI_SUITE(SelectionWindowTest);
#include "selection_window_test.moc"
