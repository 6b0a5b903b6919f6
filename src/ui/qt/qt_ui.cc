#include "ui/qt/qt_ui.h"

#include <QEventLoop>
#include <QLibraryInfo>

#include "ui/qt/centring.h"
#include "ui/qt/message_box.h"
#include "ui/qt/progress_window.h"
#include "ui/qt/selection_window.h"
#include "ui/ui.h"

namespace marrowfen {
namespace qt {
namespace {

QString from_utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QtUi::QtUi(int& argc, char** argv) : app_(argc, argv) {
  // Standard buttons ("OK") are Qt's own texts; this makes them Japanese too.
  if (translator_.load(QStringLiteral("qtbase_ja"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&translator_);
  }
}

void QtUi::info_box(std::string_view text) {
  show_message_box(QMessageBox::Information, QStringLiteral("確認"), from_utf8(text));
}

void QtUi::error_box(std::string_view text) {
  show_message_box(QMessageBox::Critical, QStringLiteral("エラー"), from_utf8(text));
}

std::optional<int> QtUi::select() {
  SelectionWindow window;
  QEventLoop loop;
  QObject::connect(&window, &SelectionWindow::finished, &loop, &QEventLoop::quit);
  centre_on_screen(window);
  window.show();
  // Return must work at once, wherever the program was started from: take the
  // keyboard rather than wait for a window manager (there may be none) to give it.
  window.activateWindow();
  loop.exec();
  return window.result();
}

std::unique_ptr<ProgressWindow> QtUi::show_updating_window(Appearance appearance) {
  if (appearance == Appearance::kAfterAMoment) {
    // Not drawn until the windows can wait for the moment to pass.
    struct Unshown : ProgressWindow {
      void close() override {}
      void show_progress(int, int, std::string_view) override {}
    };
    return std::make_unique<Unshown>();
  }
  return std::make_unique<QtProgressWindow>();
}

}  // namespace qt

std::unique_ptr<Ui> open_ui(int& argc, char** argv) {
  return std::make_unique<qt::QtUi>(argc, argv);
}

}  // namespace marrowfen
