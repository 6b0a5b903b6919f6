// Both of our windows sit in the middle of the screen.
#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

namespace marrowfen::qt {

// Top-left corner that centres a window of size `window` on a screen of size
// `screen`, each coordinate rounded down (also when the window is larger).
QPoint centred_origin(QSize screen, QSize window);

// Finishes the window's pending layout first, so that the size we centre is the
// one it will really have, then moves it to the middle of its screen.
void centre_on_screen(QWidget& window);

}  // namespace marrowfen::qt
