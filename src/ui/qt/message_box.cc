#include "ui/qt/message_box.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>

#include "ui/layout.h"
#include "ui/qt/centring.h"
#include "ui/qt/wrapping_text.h"

namespace marrowfen::qt {
namespace {

// Where a longer line wraps, as in Qt's own message box, so that a paragraph
// stays readable rather than running across the screen.
constexpr int kWrapWidth = 500;
// Between the icon and the text, as in Qt's own message box.
constexpr int kIconGap = 7;

// The owner is never shown. It covers the screen because a box centres itself
// on its parent, and an unshown parent would otherwise sit at 0,0 at 640x480.
void prepare_owner(QWidget& owner) {
  owner.setWindowFlag(Qt::WindowStaysOnTopHint);
  owner.setGeometry(QGuiApplication::primaryScreen()->geometry());
  owner.hide();
}

QLabel* make_icon(MessageBox::Kind kind, QWidget* parent) {
  const QStyle* style = parent->style();
  const QIcon icon =
      style->standardIcon(kind == MessageBox::Kind::kError ? QStyle::SP_MessageBoxCritical
                                                           : QStyle::SP_MessageBoxInformation,
                          nullptr, parent);
  const int size = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, parent);
  auto* label = new QLabel(parent);
  label->setPixmap(icon.pixmap(size, size));
  return label;
}

QSize most_box_size() {
  const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
  return {static_cast<int>(screen.width() * layout::kBoxMaxScreenShare),
          static_cast<int>(screen.height() * layout::kBoxMaxScreenShare)};
}

}  // namespace

MessageBox::MessageBox(Kind kind, const QString& title, const QString& text, QWidget* owner)
    : QDialog(owner), kind_(kind) {
  setWindowTitle(title);
  // A child window does not inherit the on-top hint from its owner.
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* icon = make_icon(kind, this);
  text_ = make_wrapping_text(text, this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* grid = new QGridLayout(this);
  grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  grid->addItem(new QSpacerItem(kIconGap, 1, QSizePolicy::Fixed, QSizePolicy::Fixed), 0, 1, 2, 1);
  grid->addWidget(text_, 0, 2, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(buttons, 2, 2);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  fit_to_screen();

  ok_->setDefault(true);
  ok_->setFocus();
}

// The text first takes all it needs (up to the box's share of the screen);
// whatever the box as a whole then has too much comes off the text again.
void MessageBox::fit_to_screen() {
  const QSize most = most_box_size();
  fit_wrapping_text(*text_, kWrapWidth, most);
  layout()->activate();
  const QSize over = (layout()->totalSizeHint() - most).expandedTo(QSize(0, 0));
  if (!over.isNull()) fit_wrapping_text(*text_, kWrapWidth, text_->size() - over);
}

QString MessageBox::text() const { return text_->toPlainText(); }

void show_message_box(MessageBox::Kind kind, const QString& title, const QString& text) {
  QWidget owner;
  prepare_owner(owner);
  MessageBox box(kind, title, text, &owner);
  centre_on_screen(box);
  box.exec();
}

}  // namespace marrowfen::qt
