#include "user.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace marrowfen::test {
namespace {

constexpr int kPollMs = 10;
// A window the user's action should have closed but did not would hold the
// test forever; it is closed after this long so the test fails instead. Only
// a hang: a window closes within moments of the action on any machine.
constexpr int kRescueMs = 15000;

void close_if_still_open(QPointer<QWidget> window) {
  QTimer::singleShot(kRescueMs, qApp, [window] {
    if (window && window->isVisible()) {
      qWarning("%s is still open after the user acted: closing it",
               qPrintable(window->windowTitle()));
      window->close();
    }
  });
}

// Polls until `find` returns a widget, then calls `act` with it once.
template <typename W>
void when_found(std::function<W*()> find, std::function<void(W&)> act) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, find, act] {
    if (W* widget = find()) {
      timer->stop();
      timer->deleteLater();
      close_if_still_open(widget);
      act(*widget);
    }
  });
  timer->start(kPollMs);
}

QWidget* active_window_titled(const QString& title) {
  QWidget* active = QApplication::activeWindow();
  return active && active->isVisible() && active->windowTitle() == title ? active : nullptr;
}

}  // namespace

void when_box_shown(std::function<void(qt::MessageBox&)> act) {
  when_found<qt::MessageBox>(
      [] { return qobject_cast<qt::MessageBox*>(QApplication::activeModalWidget()); },
      std::move(act));
}

void click_ok(qt::MessageBox& box) { QTest::mouseClick(box.ok_button(), Qt::LeftButton); }

void when_window_shown(const QString& title, std::function<void(QWidget&)> act) {
  when_found<QWidget>([title] { return active_window_titled(title); }, std::move(act));
}

void press(Qt::Key key) {
  QWidget* target = QApplication::focusWidget();
  if (!target) target = QApplication::activeWindow();
  QTest::keyClick(target, key);
}

int visible_windows(const QString& title) {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->windowTitle() == title) ++count;
  }
  return count;
}

}  // namespace marrowfen::test
