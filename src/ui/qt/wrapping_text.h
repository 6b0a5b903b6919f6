// Text that may be of any length (a failure's description, what the
// spreadsheet application is busy with) in a window that must still fit on
// the screen.
#pragma once

#include <QSize>
#include <QString>

class QTextEdit;
class QWidget;

namespace marrowfen::qt {

// A read-only, frameless text that looks like a label but wraps anywhere
// (also inside a word or a run without spaces) and scrolls vertically once it
// is taller than the room it is given. Its text can be selected and copied.
QTextEdit* make_wrapping_text(const QString& text, QWidget* parent);

// Replaces the text (use this, not setPlainText, to keep the wrapping fast).
void set_wrapping_text(QTextEdit& edit, const QString& text);

// Gives the text a fixed size: the width of its widest line, but no more than
// `wrap_width` (where longer lines wrap) nor `room.width()`; its full height,
// but no more than `room.height()` (then it scrolls).
void fit_wrapping_text(QTextEdit& text, int wrap_width, QSize room);

}  // namespace marrowfen::qt
