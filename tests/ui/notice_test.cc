// The notice that the spreadsheet application does not answer: it comes up
// for a call pending longer than the set time (shortened here), names it,
// counts its seconds, and goes when the call returns; 中止 ends the program.
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/pending_call.h"
#include "suites.h"
#include "ui/layout.h"
#include "ui/qt/gui_thread.h"
#include "ui/qt/notice_window.h"

using marrowfen::PendingCall;
using marrowfen::qt::NoticeWindow;
using marrowfen::qt::on_gui_thread;
using marrowfen::test::ui;

namespace {

constexpr const char* kShortenedMs = "300";

NoticeWindow* visible_notice() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* notice = qobject_cast<NoticeWindow*>(widget);
    if (notice && notice->isVisible()) return notice;
  }
  return nullptr;
}

bool wait_for(const std::function<bool()>& happened) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!happened()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What the user saw of the notice, gathered on the GUI thread.
struct Seen {
  QStringList texts;  // each text shown, in order
  QString title, button;
  bool modal = true, on_top = false;
  std::atomic<bool> up = false;  // shown now
};

void watch_notice(Seen& seen, QTimer& timer) {
  QObject::connect(&timer, &QTimer::timeout, &timer, [&seen] {
    NoticeWindow* notice = visible_notice();
    seen.up = notice != nullptr;
    if (!notice) return;
    if (seen.texts.isEmpty() || seen.texts.back() != notice->text()) seen.texts << notice->text();
    seen.title = notice->windowTitle();
    seen.button = notice->abort_button()->text();
    seen.modal = notice->isModal() || QApplication::activeModalWidget() == notice;
    seen.on_top = notice->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  });
  timer.start(10);
}

QString notice_text(const QString& seconds, const QString& what) {
  return QStringLiteral(
             "表計算ソフトが %1 秒以上応答しません。\n待っている処理: %2\n"
             "セルに入力中なら入力を終え（Enter キー）、ダイアログが開いていれば閉じてください。\n"
             "このまま待つか、「中止」で更新を終了してください（表計算ソフトはそのまま動き続けます"
             "）。")
      .arg(seconds, what);
}

}  // namespace

namespace marrowfen::test {

// The program that 中止 ends, run as a child of the test: a call that never
// returns, and the user pressing 中止 once the notice is up.
int abort_child(Ui& ui) {
  qputenv(layout::kNoticeAfterVariable, "100");
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, &user, [] {
    if (NoticeWindow* notice = visible_notice()) {
      QTest::mouseClick(notice->abort_button(), Qt::LeftButton);
    }
  });
  user.start(10);
  ui.run_responsive([] {
    PendingCall mark([] { return std::string("マクロ「py無限ループ」の実行"); });
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
  });
  return 3;  // not ended by 中止
}

}  // namespace marrowfen::test

class NoticeTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qputenv(marrowfen::layout::kNoticeAfterVariable, kShortenedMs); }

  void comes_for_a_slow_call_and_goes_when_it_returns_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("slow");
    QTest::addColumn<QString>("named");
    QTest::newRow("a macro that does not return")
        << "マクロ「py保有株管理ソート」の実行" << true << "マクロ「py保有株管理ソート」の実行";
    QTest::newRow("a long description, cut") << QString(1000, QLatin1Char('x')) << true
                                             << QString(100, QLatin1Char('x')) + QChar(0x2026);
    // The set time is a minute for this one: its call returns well before,
    // however slow the machine.
    QTest::newRow("a call that returns in time: no notice")
        << "シート「保有株管理」のセル G7 への書き込み" << false << "";
  }
  void comes_for_a_slow_call_and_goes_when_it_returns() {
    QFETCH(QString, what);
    QFETCH(bool, slow);
    QFETCH(QString, named);
    if (!slow) qputenv(marrowfen::layout::kNoticeAfterVariable, "60000");
    Seen seen;
    QTimer timer;
    watch_notice(seen, timer);
    bool came = false, went = false;
    ui().run_responsive([&] {
      {
        PendingCall mark([w = what.toStdString()] { return w; });
        if (slow) {
          // Held until the notice has counted to 1 s, as a looping macro would.
          came = wait_for([&] { return on_gui_thread([&] { return seen.texts.size() >= 2; }); });
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
      }
      went = wait_for([&] { return !seen.up; });
      return 0;
    });
    qputenv(marrowfen::layout::kNoticeAfterVariable, kShortenedMs);
    QCOMPARE(went, true);
    if (!slow) {
      QVERIFY(seen.texts.isEmpty());
      return;
    }
    QVERIFY(came);
    QCOMPARE(seen.title, QStringLiteral("応答待ち"));
    QCOMPARE(seen.button, QStringLiteral("中止"));
    QCOMPARE(seen.texts.front(), notice_text("0", named));
    QCOMPARE(seen.texts.back(), notice_text("1", named));
    QVERIFY(!seen.modal);
    QVERIFY(seen.on_top);
    QVERIFY(!visible_notice());
  }

  // A start waiting for another run's turn may wait long: the notice, and its
  // 中止, come at once, saying what is waited for.
  void a_wait_for_another_runs_turn_is_told_at_once() {
    qputenv(marrowfen::layout::kNoticeAfterVariable, "60000");
    Seen seen;
    QTimer timer;
    watch_notice(seen, timer);
    bool came = false;
    ui().run_responsive([&] {
      PendingCall mark([] { return std::string("別のブックの更新の終了"); },
                       marrowfen::Notice::kAtOnce);
      came = wait_for([&] { return on_gui_thread([&] { return !seen.texts.isEmpty(); }); });
      return 0;
    });
    qputenv(marrowfen::layout::kNoticeAfterVariable, kShortenedMs);
    QVERIFY(came);
    QVERIFY2(seen.texts.front().startsWith(QStringLiteral(
                 "同じ表計算ソフトで開いている別のブックを、ほかの Marrowfen が更新しています")),
             qPrintable(seen.texts.front()));
    QVERIFY(seen.texts.front().contains(QStringLiteral("待っている処理: 別のブックの更新の終了")));
  }

  // 中止 ends the program at once with status 1 and says why on standard
  // error, although its work is still waiting for the application.
  void abort_ends_the_program_with_status_1() {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--abort-child")});
    QVERIFY(child.waitForFinished(20'000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    const QString err = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(err.endsWith(QStringLiteral(
                 "marrowfen: 表計算ソフトが応答しないため中止しました（待っていた処理: "
                 "マクロ「py無限ループ」の実行）\n")),
             qPrintable(err));
  }
};

MARROWFEN_UI_SUITE(NoticeTest);
#include "notice_test.moc"
