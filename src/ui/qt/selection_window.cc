#include "ui/qt/selection_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <array>

#include "ui/layout.h"

namespace marrowfen::qt {
namespace {

using namespace marrowfen::layout;

// A button "n characters wide" has room for n digits '0' between its margins.
// The style's own minimum (80 px in Fusion) is bypassed on purpose so that the
// width follows the font, as a width in characters should.
int button_width(const QPushButton& button, int chars) {
  const QStyle* style = button.style();
  const int margins = 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button) +
                           style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button));
  return chars * button.fontMetrics().horizontalAdvance(QLatin1Char('0')) + margins;
}

QPushButton* make_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  // Return belongs to the run action wherever the focus is; a focused button
  // must not press itself on it.
  button->setAutoDefault(false);
  button->setFixedWidth(button_width(*button, kButtonChars));
  return button;
}

QVBoxLayout* padded(int horizontal, int vertical) {
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
  layout->setSpacing(0);
  return layout;
}

}  // namespace

SelectionWindow::SelectionWindow() {
  setWindowTitle(QString::fromUtf8(kSelectionTitle));
  stack_ = new QVBoxLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->setSpacing(0);
  add_prompt();
  add_options();
  add_buttons();
  // Contents stay packed at the top; what is left of the height stays empty below.
  stack_->addStretch();
  resize(kSelectionWidth, kSelectionHeight);
  run_button_->setFocus();
  bind_keys();
}

int SelectionWindow::choice() const { return options_->checkedId(); }

void SelectionWindow::add_prompt() {
  auto* row = padded(0, kPromptFreeSpace);
  row->addWidget(new QLabel(QString::fromUtf8(kPrompt), this), 0, Qt::AlignHCenter);
  stack_->addLayout(row);
}

void SelectionWindow::add_options() {
  options_ = new QButtonGroup(this);
  for (int i = 0; i < static_cast<int>(kOptions.size()); ++i) {
    auto* option = new QRadioButton(QString::fromUtf8(kOptions[i]), this);
    options_->addButton(option, i + 1);
    auto* row = padded(kOptionIndent, 0);
    row->addWidget(option, 0, Qt::AlignLeft);
    stack_->addLayout(row);
  }
  options_->button(1)->setChecked(true);
}

void SelectionWindow::add_buttons() {
  run_button_ = make_button(QString::fromUtf8(kRunText), this);
  cancel_button_ = make_button(QString::fromUtf8(kCancelText), this);
  connect(run_button_, &QPushButton::clicked, this, &SelectionWindow::run_selected);
  connect(cancel_button_, &QPushButton::clicked, this, &SelectionWindow::cancel);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(kButtonPadding, kButtonRowFreeSpace, kButtonPadding, kButtonRowFreeSpace);
  row->setSpacing(2 * kButtonPadding);
  row->addStretch();
  row->addWidget(run_button_);
  row->addWidget(cancel_button_);
  row->addStretch();
  stack_->addLayout(row);
}

void SelectionWindow::bind_keys() {
  // The keypad's Enter counts as Return too, as it does on Windows.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    connect(new QShortcut(key, this), &QShortcut::activated, this, &SelectionWindow::run_selected);
  }
  connect(new QShortcut(Qt::Key_Escape, this), &QShortcut::activated, this,
          &SelectionWindow::cancel);
}

void SelectionWindow::run_selected() {
  result_ = choice();
  close();
}

void SelectionWindow::cancel() { close(); }

void SelectionWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  emit finished();
}

}  // namespace marrowfen::qt
