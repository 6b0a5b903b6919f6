// Acting as the user while the code under test sits in a modal loop: each
// helper arranges for an action to happen once the awaited window is up.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "ui/qt/message_box.h"

namespace marrowfen::test {

// Once a message box is the active modal window, hands it to `act`. `act`
// should dismiss it (see click_ok), or the call that showed it never returns.
void when_box_shown(std::function<void(qt::MessageBox&)> act);
void click_ok(qt::MessageBox& box);

// Once a visible, active top-level window titled `title` exists, hands it to
// `act`.
void when_window_shown(const QString& title, std::function<void(QWidget&)> act);

// A key press delivered wherever the keyboard focus is, as a real one would be.
void press(Qt::Key key);

// The visible top-level windows titled `title`.
int visible_windows(const QString& title);

}  // namespace marrowfen::test
