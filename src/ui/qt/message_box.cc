#include "ui/qt/message_box.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace marrowfen::qt {
namespace {

// The owner is never shown. It covers the screen because a box centres itself
// on its parent, and an unshown parent would otherwise sit at 0,0 at 640x480.
void prepare_owner(QWidget& owner) {
  owner.setWindowFlag(Qt::WindowStaysOnTopHint);
  owner.setGeometry(QGuiApplication::primaryScreen()->geometry());
  owner.hide();
}

}  // namespace

void show_message_box(QMessageBox::Icon icon, const QString& title, const QString& text) {
  QWidget owner;
  prepare_owner(owner);
  QMessageBox box(icon, title, text, QMessageBox::Ok, &owner);
  // A child window does not inherit the on-top hint from its owner.
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

}  // namespace marrowfen::qt
