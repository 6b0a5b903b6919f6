#include "ui/qt/progress_window.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/layout.h"
#include "ui/qt/centring.h"

namespace marrowfen::qt {
namespace {

// A window manager may take a moment to map a new window; we wait at most this
// long for it, since the work must start whether or not it is drawn.
constexpr int kExposeWaitMs = 500;

std::unique_ptr<QWidget> build() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QString::fromUtf8(layout::kProgressTitle));
  window->resize(layout::kProgressWidth, layout::kProgressHeight);
  auto* label = new QLabel(QString::fromUtf8(layout::kProgressText), window.get());
  label->setAlignment(Qt::AlignCenter);
  auto* box = new QVBoxLayout(window.get());
  box->setContentsMargins(0, layout::kProgressFreeSpace, 0, layout::kProgressFreeSpace);
  box->addWidget(label);
  return window;
}

// Handles the pending events once, and, when the window is not on screen yet
// after that, until it is: its paint happens as part of handling its exposure.
void draw_now(QWidget& window) {
  window.show();
  QCoreApplication::processEvents();
  const QDeadlineTimer deadline(kExposeWaitMs);
  while (!window.windowHandle()->isExposed() && !deadline.hasExpired()) {
    QThread::msleep(5);
    QCoreApplication::processEvents();
  }
}

}  // namespace

QtProgressWindow::QtProgressWindow() : window_(build()) {
  centre_on_screen(*window_);
  draw_now(*window_);
}

QtProgressWindow::~QtProgressWindow() { close(); }

void QtProgressWindow::close() { window_.reset(); }

}  // namespace marrowfen::qt
