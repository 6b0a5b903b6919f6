#include "ui/qt/message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include "suites.h"
#include "user.h"

using marrowfen::qt::MessageBox;
using marrowfen::test::click_ok;
using marrowfen::test::ui;
using marrowfen::test::when_box_shown;

namespace {

// What the box looked like, gathered while it was up.
struct Seen {
  bool shown = false;
  QString title, text;
  MessageBox::Kind kind = MessageBox::Kind::kInformation;
  int buttons = 0;
  QString ok_text;
  bool ok_visible = false;
  bool ok_focused = false;
  bool box_on_top = false;
  bool owner_on_top = false;
  bool owner_hidden = false;
  QRect box;         // on the screen
  QRect ok;          // on the screen
  QRect text_shown;  // on the screen
  bool text_scrolls = false;
  int text_scrolls_sideways = 0;
};

QRect on_screen(const QWidget& widget) {
  return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

Seen look_at(MessageBox& box) {
  Seen seen;
  seen.shown = true;
  seen.title = box.windowTitle();
  seen.text = box.text();
  seen.kind = box.kind();
  seen.buttons = static_cast<int>(box.findChildren<QPushButton*>().size());
  seen.ok_text = box.ok_button()->text();
  seen.ok_visible = box.ok_button()->isVisible();
  seen.ok_focused = box.focusWidget() == box.ok_button();
  seen.box_on_top = box.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  const QWidget* owner = box.parentWidget();
  seen.owner_on_top = owner && owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  seen.owner_hidden = owner && !owner->isVisible();
  seen.box = box.frameGeometry();
  seen.ok = on_screen(*box.ok_button());
  seen.text_shown = on_screen(*box.text_view());
  seen.text_scrolls = box.text_view()->verticalScrollBar()->isVisible();
  seen.text_scrolls_sideways = box.text_view()->horizontalScrollBar()->maximum();
  return seen;
}

Seen show_box(bool error, const QString& text) {
  Seen seen;
  when_box_shown([&seen](MessageBox& box) {
    seen = look_at(box);
    click_ok(box);
  });
  const std::string utf8 = text.toStdString();
  error ? ui().error_box(utf8) : ui().info_box(utf8);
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
    QTest::addColumn<MessageBox::Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("completion") << false << "確認" << MessageBox::Kind::kInformation
                                << "終了しました";
    QTest::newRow("rate failure, two lines") << false << "確認" << MessageBox::Kind::kInformation
                                             << "ドル円レートが取得できません！\n'previousClose'";
    QTest::newRow("error") << true << "エラー" << MessageBox::Kind::kError
                           << "処理中にエラーが発生しました:\nシート「損益管理」がありません";
    QTest::newRow("error without a description")
        << true << "エラー" << MessageBox::Kind::kError << "処理中にエラーが発生しました:\n";
  }
  void shows_a_modal_box_in_front_and_cleans_up() {
    QFETCH(bool, error);
    QFETCH(QString, title);
    QFETCH(MessageBox::Kind, kind);
    QFETCH(QString, text);
    const int windows_before = top_level_count();
    const Seen seen = show_box(error, text);

    QVERIFY(seen.shown);
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.kind, kind);
    QCOMPARE(seen.buttons, 1);
    QCOMPARE(seen.ok_text, QStringLiteral("OK"));
    QVERIFY(seen.ok_focused);
    QVERIFY(!seen.text_scrolls);
    QVERIFY(seen.box_on_top);
    QVERIFY(seen.owner_on_top);
    QVERIFY(seen.owner_hidden);
    const QPoint screen_centre = QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY2((seen.box.center() - screen_centre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("box centred at %1,%2")
                            .arg(seen.box.center().x())
                            .arg(seen.box.center().y())));
    // The owner window goes with its box.
    QCOMPARE(top_level_count(), windows_before);
  }

  // However long the text, the box keeps to its share of the screen, shows
  // its OK button, and holds the whole text, wrapped (never scrolled sideways).
  void long_text_wraps_and_scrolls_within_the_screen_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("scrolls");
    const QString prefix = QStringLiteral("処理中にエラーが発生しました:\n");
    QTest::newRow("100,000 characters without a space")
        << prefix + QString(100'000, QLatin1Char('x')) << true;
    QTest::newRow("100,000 Japanese characters")
        << prefix + QString(100'000, QChar(0x682A)) << true;
    QTest::newRow("words") << prefix + QStringLiteral("word ").repeated(20'000) << true;
    QTest::newRow("2,000 short lines") << prefix + QStringLiteral("行\n").repeated(2'000) << true;
    QTest::newRow("one long line, no need to scroll")
        << prefix + QString(300, QLatin1Char('x')) << false;
  }
  void long_text_wraps_and_scrolls_within_the_screen() {
    QFETCH(QString, text);
    QFETCH(bool, scrolls);
    const Seen seen = show_box(true, text);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(seen.shown);
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.text_scrolls, scrolls);
    QCOMPARE(seen.text_scrolls_sideways, 0);
    QVERIFY2(seen.box.width() <= screen.width() * 0.8 && seen.box.height() <= screen.height() * 0.8,
             qPrintable(QStringLiteral("box %1x%2").arg(seen.box.width()).arg(seen.box.height())));
    QVERIFY(screen.contains(seen.box));
    QVERIFY(seen.ok_visible);
    QVERIFY(seen.box.contains(seen.ok));
    QVERIFY(!seen.text_shown.intersects(seen.ok));
  }

  // Qt's own button texts come from its Japanese translation.
  void standard_texts_are_japanese() {
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
  }
};

MARROWFEN_UI_SUITE(MessageBoxTest);
#include "message_box_test.moc"
