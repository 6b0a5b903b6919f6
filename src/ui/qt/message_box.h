// The standard message boxes, each brought up in front of the spreadsheet.
#pragma once

#include <QMessageBox>
#include <QString>

namespace marrowfen::qt {

// Shows a modal box with one OK button and returns once it is dismissed. The
// box is owned by a new hidden always-on-top window made for it alone, which is
// destroyed again afterwards.
void show_message_box(QMessageBox::Icon icon, const QString& title, const QString& text);

}  // namespace marrowfen::qt
