#include "ui/qt/wrapping_text.h"

#include <QFontMetrics>
#include <QPalette>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace marrowfen::qt {
namespace {

// Qt's "at a word boundary, else anywhere" takes time that grows with the
// square of the longest run without a break opportunity (seconds for 100,000
// letters), so a text with such a run wraps anywhere instead. Ordinary text,
// Japanese included, has break opportunities far more often than this.
constexpr qsizetype kLongestWord = 200;

QTextOption::WrapMode wrap_mode_for(const QString& text) {
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
  qsizetype previous = 0;
  for (qsizetype at = breaks.toNextBoundary(); at != -1; at = breaks.toNextBoundary()) {
    if (at - previous > kLongestWord) return QTextOption::WrapAnywhere;
    previous = at;
  }
  return QTextOption::WrapAtWordBoundaryOrAnywhere;
}

}  // namespace

QTextEdit* make_wrapping_text(const QString& text, QWidget* parent) {
  auto* edit = new QTextEdit(parent);
  edit->setReadOnly(true);
  edit->setTextInteractionFlags(Qt::TextSelectableByMouse);
  edit->setFrameShape(QFrame::NoFrame);
  edit->setLineWrapMode(QTextEdit::WidgetWidth);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Keys belong to the window's buttons; the text takes focus only when clicked.
  edit->setFocusPolicy(Qt::ClickFocus);
  // The window's own background, as behind a label.
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  edit->setPalette(palette);
  edit->document()->setDocumentMargin(0);
  set_wrapping_text(*edit, text);
  return edit;
}

void set_wrapping_text(QTextEdit& edit, const QString& text) {
  edit.setWordWrapMode(wrap_mode_for(text));
  edit.setPlainText(text);
}

void fit_wrapping_text(QTextEdit& text, int wrap_width, QSize room) {
  // The document's own ideal width follows the widget's current width, so
  // the widest line is measured by the font.
  int natural = 0;
  const QFontMetrics metrics = text.fontMetrics();
  for (const QString& line : text.toPlainText().split(QLatin1Char('\n'))) {
    natural = std::max(natural, metrics.horizontalAdvance(line) + 1);
    if (natural >= wrap_width) break;
  }
  int width = std::max(1, std::min({natural, wrap_width, room.width()}));
  // Measured on a document of its own: the widget's document is laid out for
  // the widget's current width whatever width is asked of it.
  QTextDocument measure;
  measure.setDefaultFont(text.font());
  measure.setDocumentMargin(text.document()->documentMargin());
  QTextOption option = measure.defaultTextOption();
  option.setWrapMode(text.wordWrapMode());
  measure.setDefaultTextOption(option);
  measure.setPlainText(text.toPlainText());
  measure.setTextWidth(width);
  int height = static_cast<int>(std::ceil(measure.size().height()));
  int scroll_bar = 0;
  if (height > room.height()) {
    // The scroll bar takes its room beside the text, which then wraps in
    // what is left where the room is too narrow for both.
    scroll_bar = text.verticalScrollBar()->sizeHint().width();
    width = std::max(1, std::min(width, room.width() - scroll_bar));
    height = room.height();
  }
  text.setFixedSize(width + scroll_bar, height);
}

}  // namespace marrowfen::qt
