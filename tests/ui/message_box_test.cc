#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "suites.h"
#include "user.h"

using marrowfen::test::click_ok;
using marrowfen::test::ui;
using marrowfen::test::when_box_shown;

namespace {

// What the box looked like, gathered while it was up.
struct Seen {
  bool shown = false;
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QList<QAbstractButton*>::size_type buttons = 0;
  QString ok_text;
  bool box_on_top = false;
  bool owner_on_top = false;
  bool owner_hidden = false;
  QPoint box_centre;
};

Seen look_at(QMessageBox& box) {
  Seen seen;
  seen.shown = true;
  seen.title = box.windowTitle();
  seen.text = box.text();
  seen.icon = box.icon();
  seen.buttons = box.buttons().size();
  seen.ok_text = box.button(QMessageBox::Ok)->text();
  seen.box_on_top = box.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  const QWidget* owner = box.parentWidget();
  seen.owner_on_top = owner && owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  seen.owner_hidden = owner && !owner->isVisible();
  seen.box_centre = box.frameGeometry().center();
  return seen;
}

int top_level_count() { return static_cast<int>(QApplication::topLevelWidgets().size()); }

}  // namespace

class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void shows_a_modal_box_in_front_and_cleans_up_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("text");
    QTest::newRow("completion") << false << "確認" << QMessageBox::Information << "終了しました";
    QTest::newRow("rate failure, two lines") << false << "確認" << QMessageBox::Information
                                             << "ドル円レートが取得できません！\n'previousClose'";
    QTest::newRow("error") << true << "エラー" << QMessageBox::Critical
                           << "処理中にエラーが発生しました:\nシート「損益管理」がありません";
    QTest::newRow("error without a description")
        << true << "エラー" << QMessageBox::Critical << "処理中にエラーが発生しました:\n";
  }
  void shows_a_modal_box_in_front_and_cleans_up() {
    QFETCH(bool, error);
    QFETCH(QString, title);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, text);
    const int windows_before = top_level_count();
    Seen seen;
    when_box_shown([&seen](QMessageBox& box) {
      seen = look_at(box);
      click_ok(box);
    });
    const std::string utf8 = text.toStdString();
    error ? ui().error_box(utf8) : ui().info_box(utf8);

    QVERIFY(seen.shown);
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.icon, icon);
    QCOMPARE(seen.buttons, 1);
    QVERIFY(seen.box_on_top);
    QVERIFY(seen.owner_on_top);
    QVERIFY(seen.owner_hidden);
    // Near the middle of the screen (Qt allows for a title bar it cannot know
    // yet), not of an owner left at 0,0 in 640x480.
    const QPoint screen_centre = QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY2((seen.box_centre - screen_centre).manhattanLength() <= 64,
             qPrintable(QStringLiteral("box centred at %1,%2")
                            .arg(seen.box_centre.x())
                            .arg(seen.box_centre.y())));
    // The owner window goes with its box.
    QCOMPARE(top_level_count(), windows_before);
  }

  // Qt's own button texts come from its Japanese translation.
  void standard_texts_are_japanese() {
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
  }
};

MARROWFEN_UI_SUITE(MessageBoxTest);
#include "message_box_test.moc"
