// run_responsive: the work runs on a worker thread while the windows keep
// answering, and what the work asks of the windows is carried out on the GUI
// thread. The work here stands for a slow network or office call by blocking
// until the GUI thread has done what is checked (bounded, so that a GUI
// thread that does not answer fails the test instead of holding it).
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/error.h"
#include "suites.h"
#include "ui/layout.h"
#include "ui/qt/gui_thread.h"
#include "ui/qt/progress_window.h"
#include "user.h"

using marrowfen::Appearance;
using marrowfen::qt::on_gui_thread;
using marrowfen::qt::ProgressView;
using marrowfen::test::click_ok;
using marrowfen::test::press;
using marrowfen::test::ui;
using marrowfen::test::when_box_shown;
using marrowfen::test::when_window_shown;

namespace {

const QString kTitle = QStringLiteral("更新中");

// Blocks the calling thread until `happened` or 10 s, whichever comes first.
bool wait_for(const std::function<bool()>& happened) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!happened()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ProgressView* visible_progress_view() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* view = qobject_cast<ProgressView*>(widget);
    if (view && view->isVisible()) return view;
  }
  return nullptr;
}

// Polls on the GUI thread until the progress window is up and `ready`, then
// hands the window over.
void when_progress_shown(const std::function<bool()>& ready,
                         std::function<void(ProgressView&)> act) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, ready, act] {
    ProgressView* view = visible_progress_view();
    if (view && ready()) {
      timer->stop();
      timer->deleteLater();
      act(*view);
    }
  });
  timer->start(10);
}

// Notes the events a widget handles while `blocked` holds.
class EventsWhileBlocked : public QObject {
 public:
  explicit EventsWhileBlocked(const std::atomic<bool>& blocked) : blocked_(blocked) {}
  std::atomic<int> paints = 0, moves = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (blocked_ && event->type() == QEvent::Paint) ++paints;
    if (blocked_ && event->type() == QEvent::Move) ++moves;
    return false;
  }

 private:
  const std::atomic<bool>& blocked_;
};

// Every progress window that came up during a test: Show events of widgets
// titled 更新中, anywhere in the application.
class ProgressShows : public QObject {
 public:
  ProgressShows() { qApp->installEventFilter(this); }
  ~ProgressShows() override { qApp->removeEventFilter(this); }
  std::atomic<int> count = 0;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(object);
    if (event->type() == QEvent::Show && widget && widget->isWindow() &&
        widget->windowTitle() == kTitle) {
      ++count;
    }
    return false;
  }
};

}  // namespace

class RunResponsiveTest : public QObject {
  Q_OBJECT

 private slots:
  // While the work blocks, the progress window repaints when asked and moves.
  void the_progress_window_answers_while_work_blocks_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("repaint (as when uncovered)") << "repaint";
    QTest::newRow("move") << "move";
  }
  void the_progress_window_answers_while_work_blocks() {
    QFETCH(QString, action);
    std::atomic<bool> blocked = false;
    EventsWhileBlocked seen(blocked);
    QPoint moved_to;
    when_progress_shown([&] { return blocked.load(); },
                        [&](ProgressView& view) {
                          view.installEventFilter(&seen);
                          if (action == "repaint") view.update();
                          if (action == "move") view.move(view.pos() + QPoint(40, 30));
                          moved_to = view.pos();
                        });
    const int status = ui().run_responsive([&] {
      auto progress = ui().show_updating_window(Appearance::kAtOnce);
      blocked = true;
      wait_for([&] { return action == "repaint" ? seen.paints > 0 : seen.moves > 0; });
      blocked = false;
      return 7;
    });
    QCOMPARE(status, 7);
    if (action == "repaint") QVERIFY(seen.paints > 0);
    if (action == "move") {
      QVERIFY(seen.moves > 0);
      QCOMPARE(moved_to, QPoint(870, 502));
    }
  }

  // Rows reported by the work reach the window in order, and the last one is
  // what it shows at the end.
  void reports_from_the_work_reach_the_window() {
    QList<int> values;
    QString last_line;
    ui().run_responsive([&] {
      auto progress = ui().show_updating_window(Appearance::kAtOnce);
      on_gui_thread([&] {
        QProgressBar* bar = visible_progress_view()->bar();
        connect(bar, &QProgressBar::valueChanged, bar, [&](int v) { values << v; });
      });
      for (int row = 1; row <= 100; ++row) {
        progress->show_progress(row, 100, "買いウォッチ " + std::to_string(row) + " / 100 AAPL");
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      wait_for(
          [&] { return on_gui_thread([&] { return !values.isEmpty() && values.back() == 100; }); });
      last_line = on_gui_thread([] { return visible_progress_view()->line()->text(); });
      return 0;
    });
    QVERIFY(!values.isEmpty());
    QCOMPARE(values.back(), 100);
    QVERIFY(std::is_sorted(values.begin(), values.end()));
    QCOMPARE(last_line, QStringLiteral("買いウォッチ 100 / 100 AAPL"));
  }

  // kAfterAMoment: nothing for a quick run, even after the delay has passed;
  // the window for a slow one, but not at once. The window is made (and, for
  // the quick run, closed) in one turn of the GUI thread: no time passes for
  // its timer in between, however slow the machine.
  void after_a_moment_only_a_slow_run_shows_the_window_data() {
    QTest::addColumn<bool>("slow");
    QTest::addColumn<int>("shows");
    QTest::newRow("quick run") << false << 0;
    QTest::newRow("slow run") << true << 1;
  }
  void after_a_moment_only_a_slow_run_shows_the_window() {
    QFETCH(bool, slow);
    QFETCH(int, shows);
    ProgressShows seen;
    int shown_at_once = -1;
    ui().run_responsive([&] {
      std::unique_ptr<marrowfen::ProgressWindow> progress;
      on_gui_thread([&] {
        progress = ui().show_updating_window(Appearance::kAfterAMoment);
        shown_at_once = seen.count;
        if (!slow) progress.reset();
      });
      if (slow) wait_for([&] { return seen.count > 0; });
      return 0;
    });
    QTest::qWait(static_cast<int>(marrowfen::layout::kProgressDelay.count()) + 300);
    QCOMPARE(shown_at_once, 0);
    QCOMPARE(seen.count.load(), shows);
    QCOMPARE(marrowfen::test::visible_windows(kTitle), 0);
  }

  // The work runs on another thread; what it asks of the windows is done, and
  // its result or failure comes back to the caller.
  void carries_out_the_work_and_brings_back_its_outcome_data() {
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("returns a status") << "status"
                                      << "status 3";
    QTest::newRow("a box") << "box"
                           << "確認: 終了しました; status 0";
    QTest::newRow("the selection window") << "select"
                                          << "choice 1; status 0";
    QTest::newRow("throws an Error") << "Error"
                                     << "Error: シート「損益管理」がありません";
    QTest::newRow("throws something else") << "int"
                                           << "something else";
  }
  void carries_out_the_work_and_brings_back_its_outcome() {
    QFETCH(QString, work);
    QFETCH(QString, outcome);
    QStringList seen;
    if (work == "box") {
      when_box_shown([&](marrowfen::qt::MessageBox& box) {
        seen << box.windowTitle() + ": " + box.text();
        click_ok(box);
      });
    }
    if (work == "select") {
      when_window_shown(QStringLiteral("更新選択"), [](QWidget&) { press(Qt::Key_Return); });
    }
    const auto gui_thread = std::this_thread::get_id();
    std::thread::id work_thread;
    try {
      const int status = ui().run_responsive([&] {
        work_thread = std::this_thread::get_id();
        if (work == "status") return 3;
        if (work == "box") ui().info_box("終了しました");
        if (work == "select") seen << QStringLiteral("choice %1").arg(ui().select().value_or(0));
        if (work == "Error") throw marrowfen::Error("シート「損益管理」がありません");
        if (work == "int") throw 42;
        return 0;
      });
      seen << QStringLiteral("status %1").arg(status);
    } catch (const marrowfen::Error& e) {
      seen << QStringLiteral("Error: ") + QString::fromUtf8(e.what());
    } catch (...) {
      seen << QStringLiteral("something else");
    }
    QCOMPARE(seen.join("; "), outcome);
    QVERIFY(work_thread != gui_thread);
  }
};

MARROWFEN_UI_SUITE(RunResponsiveTest);
#include "responsive_test.moc"
