#include "ui/qt/centring.h"

#include <QGuiApplication>
#include <QLayout>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace marrowfen::qt {
namespace {

// Integer division that rounds towards minus infinity, unlike `/`.
int half_rounded_down(int n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); }

}  // namespace

QPoint centred_origin(QSize screen, QSize window) {
  return {half_rounded_down(screen.width() - window.width()),
          half_rounded_down(screen.height() - window.height())};
}

void centre_on_screen(QWidget& window) {
  window.ensurePolished();
  if (QLayout* layout = window.layout()) layout->activate();
  const QSize size = window.size();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // move() places the outer edge of the frame, as a window manager counts a
  // window's position; resize() keeps the size we measured.
  window.resize(size);
  window.move(screen.topLeft() + centred_origin(screen.size(), size));
}

}  // namespace marrowfen::qt
