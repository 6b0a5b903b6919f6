// The windows in the order a run shows them, driven end to end by the user's
// actions, with the sheets and refreshes replaced by a scripted stand-in.
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <string>

#include "base/error.h"
#include "suites.h"
#include "ui/qt/selection_window.h"
#include "user.h"

using marrowfen::Error;
using marrowfen::Ui;
using marrowfen::qt::SelectionWindow;
using marrowfen::test::click_ok;
using marrowfen::test::press;
using marrowfen::test::ui;
using marrowfen::test::visible_windows;
using marrowfen::test::when_box_shown;
using marrowfen::test::when_window_shown;

namespace {

// What the program does with the windows from the selection window on.
void run_like_the_program(Ui& ui, const std::function<void(int)>& refresh) {
  if (auto choice = ui.select()) {
    auto progress = ui.show_updating_window();
    try {
      refresh(*choice);
    } catch (const Error& e) {
      ui.error_box("処理中にエラーが発生しました:\n" + e.description());
    }
    progress->close();
  }
  ui.info_box("終了しました");
}

QString progress_state() {
  return visible_windows(QStringLiteral("更新中")) ? QStringLiteral("progress up")
                                                   : QStringLiteral("progress down");
}

// Records each box with what else was on screen, then dismisses it and waits
// for the next; `boxes_left` boxes in all.
void answer_boxes(QStringList& journal, int boxes_left) {
  if (boxes_left == 0) return;
  when_box_shown([&journal, boxes_left](QMessageBox& box) {
    journal << box.windowTitle() + ": " + box.text() + " / " + progress_state();
    answer_boxes(journal, boxes_left - 1);
    click_ok(box);
  });
}

}  // namespace

class RunSequenceTest : public QObject {
  Q_OBJECT

 private slots:
  void windows_follow_each_other_data() {
    QTest::addColumn<bool>("run");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("journal");
    QTest::newRow("run, refresh succeeds")
        << true << false
        << QStringList{"refresh 3 / progress up", "確認: 終了しました / progress down"};
    QTest::newRow("run, refresh fails: error box over the progress window")
        << true << true
        << QStringList{
               "refresh 3 / progress up",
               "エラー: 処理中にエラーが発生しました:\nマクロ「py損益管理ソート」が失敗しました / "
               "progress up",
               "確認: 終了しました / progress down"};
    QTest::newRow("cancel: no refresh, still the completion box")
        << false << false << QStringList{"確認: 終了しました / progress down"};
  }
  void windows_follow_each_other() {
    QFETCH(bool, run);
    QFETCH(bool, fails);
    QFETCH(QStringList, journal);
    QStringList seen;
    when_window_shown(QStringLiteral("更新選択"), [run](QWidget& widget) {
      auto& window = *qobject_cast<SelectionWindow*>(&widget);
      QTest::mouseClick(window.findChildren<QRadioButton*>()[2], Qt::LeftButton);
      window.cancel_button()->setFocus();
      press(run ? Qt::Key_Return : Qt::Key_Escape);
    });
    answer_boxes(seen, static_cast<int>(journal.size()) - (run ? 1 : 0));
    run_like_the_program(ui(), [&seen, fails](int choice) {
      seen << QStringLiteral("refresh %1 / ").arg(choice) + progress_state();
      if (fails) throw Error("マクロ「py損益管理ソート」が失敗しました");
    });
    QCOMPARE(seen, journal);
  }
};

MARROWFEN_UI_SUITE(RunSequenceTest);
#include "run_sequence_test.moc"
