// Watches the call the run is waiting for in the spreadsheet application
// (base/pending_call.h) and brings up the notice when it is long in coming.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

namespace marrowfen::qt {

class NoticeWindow;

// Lives on the GUI thread while a run goes on. The notice comes up once a
// call has been pending for `notice_after`, counts its seconds while it stays
// pending, and goes when it returns.
class CallWatch : public QObject {
  Q_OBJECT

 public:
  explicit CallWatch(std::chrono::milliseconds notice_after);
  ~CallWatch() override;

  // For tests; null while no notice is up.
  NoticeWindow* notice() const { return notice_.get(); }

 private:
  void look();

  std::chrono::milliseconds notice_after_;
  QTimer timer_;
  std::unique_ptr<NoticeWindow> notice_;
};

}  // namespace marrowfen::qt
