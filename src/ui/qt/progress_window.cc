#include "ui/qt/progress_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "ui/layout.h"
#include "ui/qt/centring.h"
#include "ui/qt/gui_thread.h"

namespace marrowfen::qt {
namespace {

using namespace marrowfen::layout;

// A window manager may take a moment to map a new window; we wait at most this
// long for it, since the work must start whether or not it is drawn.
constexpr int kExposeWaitMs = 500;
// At most this often the window changes for reports from another thread: the
// eye cannot follow faster, and each change costs a repaint on a machine the
// run shares with the spreadsheet application.
constexpr qint64 kUpdateEveryMs = 40;

QLabel* centred_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  return label;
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

ProgressView::ProgressView() {
  setWindowTitle(QString::fromUtf8(kProgressTitle));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, kProgressFreeSpace, 0, kProgressFreeSpace);
  stack->setSpacing(kProgressGap);
  stack->addStretch();
  stack->addWidget(centred_label(QString::fromUtf8(kProgressText), this));
  bar_ = new QProgressBar(this);
  bar_->setFixedSize(kProgressBarWidth, kProgressBarHeight);
  bar_->setTextVisible(false);
  bar_->setRange(0, 1);  // empty until the first report; (0, 0) would be a busy bar
  bar_->setValue(0);
  stack->addWidget(bar_, 0, Qt::AlignHCenter);
  // Holds its line's height while still empty, so nothing moves at the first report.
  line_ = centred_label(QStringLiteral(" "), this);
  stack->addWidget(line_);
  stack->addStretch();
  resize(kProgressWidth, kProgressHeight);
}

void ProgressView::report(int done, int total, std::string_view line) {
  {
    const std::lock_guard lock(mutex_);
    latest_ = Report{done, total, std::string(line)};
    if (queued_) return;
    queued_ = true;
  }
  if (on_gui_thread_now()) {
    apply();
  } else {
    // Dropped with the widget if it is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { apply_when_due(); }, Qt::QueuedConnection);
  }
}

void ProgressView::apply_when_due() {
  const qint64 since = last_applied_.isValid() ? last_applied_.elapsed() : kUpdateEveryMs;
  if (since >= kUpdateEveryMs) {
    apply();
  } else {
    QTimer::singleShot(kUpdateEveryMs - since, this, [this] { apply(); });
  }
}

void ProgressView::apply() {
  Report report;
  {
    const std::lock_guard lock(mutex_);
    report = std::move(latest_);
    queued_ = false;
  }
  last_applied_.start();
  const int total = std::max(report.total, 1);
  bar_->setRange(0, total);
  bar_->setValue(std::clamp(report.done, 0, total));
  const QString line = QString::fromStdString(report.line);
  line_->setText(line.isEmpty()
                     ? QStringLiteral(" ")
                     : line_->fontMetrics().elidedText(line, Qt::ElideRight, kProgressBarWidth));
  line_->setToolTip(line);
}

void ProgressView::closeEvent(QCloseEvent* event) { event->ignore(); }

QtProgressWindow::QtProgressWindow(Appearance appearance)
    : view_(on_gui_thread([appearance] {
        auto view = std::make_unique<ProgressView>();
        centre_on_screen(*view);
        if (appearance == Appearance::kAtOnce) {
          draw_now(*view);
        } else {
          // Goes with the view: a window closed before then never shows.
          QTimer::singleShot(kProgressDelay, view.get(), [w = view.get()] { w->show(); });
        }
        return view;
      })) {}

QtProgressWindow::~QtProgressWindow() { close(); }

void QtProgressWindow::close() {
  if (view_) on_gui_thread([this] { view_.reset(); });
}

void QtProgressWindow::show_progress(int done, int total, std::string_view line) {
  if (view_) view_->report(done, total, line);
}

}  // namespace marrowfen::qt
