#include "ui/qt/qt_ui.h"

#include <QEventLoop>
#include <QLibraryInfo>
#include <QtGlobal>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/error.h"
#include "ui/layout.h"
#include "ui/qt/call_watch.h"
#include "ui/qt/centring.h"
#include "ui/qt/gui_thread.h"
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

// The first windows of a process pay for the style, the fonts and the
// fallback that finds glyphs for Japanese text: tens of milliseconds. The
// window thread, idle while the run reaches the office and the service,
// pays it then, so that the progress window and the last box come at once.
void warm_up_windows() {
  ProgressView view;
  view.report(1, 2, "買いウォッチ 1 / 2");
  view.ensurePolished();
  const MessageBox box(MessageBox::Kind::kInformation, QStringLiteral("確認"),
                       QStringLiteral("終了しました"), nullptr);
}

}  // namespace

QtUi::QtUi(int& argc, char** argv) : app_(argc, argv) {
  // Windows come and go during a run (the progress window closes before the
  // last box opens); none of that may end the event loop the run relies on.
  QApplication::setQuitOnLastWindowClosed(false);
  // Standard buttons ("OK") are Qt's own texts; this makes them Japanese too.
  if (translator_.load(QStringLiteral("qtbase_ja"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&translator_);
  }
}

void QtUi::info_box(std::string_view text) {
  const QString shown = from_utf8(text);
  on_gui_thread(
      [&] { show_message_box(MessageBox::Kind::kInformation, QStringLiteral("確認"), shown); });
}

void QtUi::error_box(std::string_view text) {
  const QString shown = from_utf8(text);
  on_gui_thread(
      [&] { show_message_box(MessageBox::Kind::kError, QStringLiteral("エラー"), shown); });
}

std::optional<int> QtUi::select() {
  return on_gui_thread([] {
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
  });
}

std::unique_ptr<ProgressWindow> QtUi::show_updating_window(Appearance appearance) {
  return std::make_unique<QtProgressWindow>(appearance);
}

int QtUi::run_responsive(const std::function<int()>& work) {
  // Already on a worker: the GUI thread's loop is answering the windows.
  if (!on_gui_thread_now()) return work();
  CallWatch watch(layout::notice_after(process_environment().get(layout::kNoticeAfterVariable)));
  QEventLoop loop;
  std::atomic<bool> done = false;
  int status = 0;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      status = work();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  warm_up_windows();
  // Something else may end a loop early (QCoreApplication::exit ends them
  // all); the worker may still need this one for its windows.
  while (!done) loop.exec();
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return status;
}

// Qt's own notes and warnings (in English, about its environment: "XDG_RUNTIME_DIR
// not set" for a run started by root or cron) are not the program's to tell:
// standard error carries our lines only. What would end the process still
// goes to Qt's own handler.
void keep_toolkit_notes_quiet() {
  static const QtMessageHandler qts = qInstallMessageHandler(nullptr);
  qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg) qts(type, context, text);
      });
}

}  // namespace qt

std::unique_ptr<Ui> open_ui(int& argc, char** argv) {
  // Without a screen Qt ends the process (abort) with English words; a run
  // started where there is none (cron, a remote shell) gets our own failure.
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  bool platform_given = set("QT_QPA_PLATFORM");
  for (int i = 1; i < argc; ++i) platform_given |= std::string_view(argv[i]) == "-platform";
  if (!platform_given && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    throw Error(
        "ウィンドウを表示する画面がありません（環境変数 DISPLAY も WAYLAND_DISPLAY も"
        "設定されていません）。デスクトップから起動してください");
  }
  qt::keep_toolkit_notes_quiet();
  return std::make_unique<qt::QtUi>(argc, argv);
}

}  // namespace marrowfen
