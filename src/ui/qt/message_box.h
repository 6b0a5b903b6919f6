// The message boxes, each brought up in front of the spreadsheet and never
// larger than the screen allows, however long its text.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTextEdit;

namespace marrowfen::qt {

// A box with an icon, its text and one OK button, laid out as Qt's own
// message box; its text wraps anywhere and scrolls, so that the box stays
// within layout::kBoxMaxScreenShare of the screen and its button in view.
class MessageBox : public QDialog {
  Q_OBJECT

 public:
  enum class Kind { kInformation, kError };

  MessageBox(Kind kind, const QString& title, const QString& text, QWidget* owner);

  Kind kind() const { return kind_; }
  QString text() const;
  QPushButton* ok_button() const { return ok_; }
  QTextEdit* text_view() const { return text_; }

 private:
  void fit_to_screen();

  Kind kind_;
  QTextEdit* text_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// Shows a modal box and returns once it is dismissed. The box is owned by a new
// hidden always-on-top window made for it alone, which is destroyed again
// afterwards.
void show_message_box(MessageBox::Kind kind, const QString& title, const QString& text);

}  // namespace marrowfen::qt
