#include "ui/qt/progress_window.h"

#include <QLabel>
#include <QTest>
#include <QWindow>

#include "suites.h"
#include "user.h"

using marrowfen::qt::QtProgressWindow;
using marrowfen::test::ui;
using marrowfen::test::visible_windows;

namespace {

const QString kTitle = QStringLiteral("更新中");

QWidget& widget_of(marrowfen::ProgressWindow& window) {
  return *dynamic_cast<QtProgressWindow&>(window).widget();
}

}  // namespace

class ProgressWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The refresh that follows processes no events, so everything must already
  // be on screen when the call returns: nothing here lets the event loop run.
  void is_drawn_centred_before_returning() {
    auto progress = ui().show_updating_window(marrowfen::Appearance::kAtOnce);
    QWidget& window = widget_of(*progress);
    QVERIFY(window.isVisible());
    QVERIFY(window.windowHandle()->isExposed());
    QCOMPARE(window.windowTitle(), kTitle);
    QCOMPARE(window.geometry(), QRect(830, 500, 260, 80));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  }

  void shows_two_centred_lines_with_room_above_and_below() {
    auto progress = ui().show_updating_window(marrowfen::Appearance::kAtOnce);
    const auto* label = widget_of(*progress).findChild<QLabel*>();
    QCOMPARE(label->text(), QStringLiteral("株価を更新中です...\nしばらくお待ちください"));
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    const QRect box = label->geometry();
    const QRect text = label->fontMetrics().boundingRect(box, Qt::AlignCenter, label->text());
    QVERIFY2(text.top() >= 20 && text.bottom() < 80 - 20,
             qPrintable(QStringLiteral("text at %1..%2").arg(text.top()).arg(text.bottom())));
    QVERIFY(qAbs(text.center().x() - 130) <= 1);
  }

  void close_and_destruction_both_take_it_down_data() {
    QTest::addColumn<bool>("explicitly");
    QTest::newRow("close()") << true;
    QTest::newRow("destructor") << false;
  }
  void close_and_destruction_both_take_it_down() {
    QFETCH(bool, explicitly);
    auto progress = ui().show_updating_window(marrowfen::Appearance::kAtOnce);
    QCOMPARE(visible_windows(kTitle), 1);
    if (explicitly) {
      progress->close();
      QCOMPARE(visible_windows(kTitle), 0);
      progress->close();  // a second close, as the destructor will do, is harmless
    }
    progress.reset();
    QCOMPARE(visible_windows(kTitle), 0);
  }
};

MARROWFEN_UI_SUITE(ProgressWindowTest);
#include "progress_window_test.moc"
