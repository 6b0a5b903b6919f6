#include "ui/qt/progress_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QWindow>
#include <thread>

#include "suites.h"
#include "user.h"

using marrowfen::Appearance;
using marrowfen::qt::ProgressView;
using marrowfen::qt::QtProgressWindow;
using marrowfen::test::press;
using marrowfen::test::ui;
using marrowfen::test::visible_windows;

namespace {

const QString kTitle = QStringLiteral("更新中");

ProgressView& view_of(marrowfen::ProgressWindow& window) {
  return *dynamic_cast<QtProgressWindow&>(window).widget();
}

QRect in_window(const QWidget& widget) {
  return QRect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
}

// Counts the updates queued to a widget (each is a call event) as they arrive.
class QueuedCalls : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    return false;
  }
};

}  // namespace

class ProgressWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // With kAtOnce everything is on screen when the call returns: nothing here
  // lets the event loop run.
  void is_drawn_centred_before_returning() {
    auto progress = ui().show_updating_window(Appearance::kAtOnce);
    QWidget& window = view_of(*progress);
    QVERIFY(window.isVisible());
    QVERIFY(window.windowHandle()->isExposed());
    QCOMPARE(window.windowTitle(), kTitle);
    QCOMPARE(window.geometry(), QRect(830, 472, 260, 136));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  }

  // The two lines of text, then the bar, then the line saying where the run
  // is, each centred, with the set gaps and room above and below.
  void stacks_text_bar_and_line() {
    auto progress = ui().show_updating_window(Appearance::kAtOnce);
    ProgressView& view = view_of(*progress);
    const auto* label = view.findChild<QLabel*>();
    QCOMPARE(label->text(), QStringLiteral("株価を更新中です...\nしばらくお待ちください"));
    const QRect text =
        label->fontMetrics().boundingRect(in_window(*label), Qt::AlignCenter, label->text());
    const QRect bar = in_window(*view.bar());
    const QRect line = in_window(*view.line());
    QVERIFY2(text.top() >= 20, qPrintable(QString::number(text.top())));
    QCOMPARE(bar.size(), QSize(220, 14));
    QCOMPARE(bar.left(), 20);
    QVERIFY(bar.top() >= text.bottom() + 1 + 8);
    QCOMPARE(line.top(), bar.bottom() + 1 + 8);
    QVERIFY2(line.bottom() < 136 - 20, qPrintable(QString::number(line.bottom())));
    QVERIFY(qAbs(text.center().x() - 130) <= 1);
    QCOMPARE(view.line()->alignment(), Qt::AlignCenter);
    // Empty, not a busy bar, until the first report.
    QCOMPARE(view.bar()->value(), 0);
    QVERIFY(view.bar()->maximum() > 0);
  }

  void shows_how_far_the_run_has_come_data() {
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a row") << 42 << 100 << "買いウォッチ 42 / 100 AAPL" << 42 << 100
                           << "買いウォッチ 42 / 100 AAPL";
    QTest::newRow("the last row") << 7 << 7 << "損益管理 7 / 7 VYM" << 7 << 7
                                  << "損益管理 7 / 7 VYM";
    QTest::newRow("nothing to walk: empty, not busy") << 0 << 0 << "" << 0 << 1 << " ";
    QTest::newRow("past the end: full") << 120 << 100 << "x" << 100 << 100 << "x";
    QTest::newRow("below the start: empty") << -3 << 100 << "x" << 0 << 100 << "x";
  }
  void shows_how_far_the_run_has_come() {
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(QString, line);
    QFETCH(int, value);
    QFETCH(int, maximum);
    QFETCH(QString, shown);
    auto progress = ui().show_updating_window(Appearance::kAtOnce);
    progress->show_progress(done, total, line.toStdString());
    ProgressView& view = view_of(*progress);
    QCOMPARE(view.bar()->value(), value);
    QCOMPARE(view.bar()->maximum(), maximum);
    QCOMPARE(view.line()->text(), shown);
  }

  // A line longer than the bar is cut at the bar's width with "…".
  void cuts_a_long_line() {
    auto progress = ui().show_updating_window(Appearance::kAtOnce);
    progress->show_progress(1, 2, "買いウォッチ 1 / 2 " + std::string(300, 'W'));
    const QLabel& line = *view_of(*progress).line();
    QVERIFY(line.text().startsWith(QStringLiteral("買いウォッチ 1 / 2 W")));
    QVERIFY(line.text().endsWith(QChar(0x2026)));
    QVERIFY(line.fontMetrics().horizontalAdvance(line.text()) <= 220);
  }

  // Reports from another thread return at once, even while the GUI thread
  // handles no events, and however many come, one update is queued: the
  // latest report.
  void reports_from_another_thread_are_coalesced() {
    auto progress = ui().show_updating_window(Appearance::kAtOnce);
    ProgressView& view = view_of(*progress);
    QueuedCalls calls;
    view.installEventFilter(&calls);
    std::thread reporter([&progress] {
      for (int row = 1; row <= 10'000; ++row) {
        progress->show_progress(row, 10'000, "保有株管理 " + std::to_string(row));
      }
    });
    reporter.join();
    QCOMPARE(view.bar()->value(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(calls.count, 1);
    QCOMPARE(view.bar()->value(), 10'000);
    QCOMPARE(view.line()->text(), QStringLiteral("保有株管理 10000"));
  }

  void close_and_destruction_both_take_it_down_data() {
    QTest::addColumn<bool>("explicitly");
    QTest::newRow("close()") << true;
    QTest::newRow("destructor") << false;
  }
  void close_and_destruction_both_take_it_down() {
    QFETCH(bool, explicitly);
    auto progress = ui().show_updating_window(Appearance::kAtOnce);
    QCOMPARE(visible_windows(kTitle), 1);
    if (explicitly) {
      progress->close();
      QCOMPARE(visible_windows(kTitle), 0);
      progress->close();                   // a second close, as the destructor will do, is harmless
      progress->show_progress(1, 2, "x");  // and so is a late report
    }
    progress.reset();
    QCOMPARE(visible_windows(kTitle), 0);
  }

  // The run decides when the window closes; the user's attempts do nothing.
  void the_user_cannot_close_it_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("title-bar close") << "close";
    QTest::newRow("Escape") << "Escape";
  }
  void the_user_cannot_close_it() {
    QFETCH(QString, how);
    auto progress = ui().show_updating_window(Appearance::kAtOnce);
    ProgressView& view = view_of(*progress);
    view.activateWindow();
    if (how == "close") view.windowHandle()->close();
    if (how == "Escape") QTest::keyClick(&view, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCOMPARE(visible_windows(kTitle), 1);
  }
};

MARROWFEN_UI_SUITE(ProgressWindowTest);
#include "progress_window_test.moc"
