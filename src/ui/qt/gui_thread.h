// Widgets may only be touched on the thread that runs the event loop (the
// GUI thread). A run's work happens on a worker thread (QtUi::run_responsive),
// and everything it asks of the windows comes through here.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace marrowfen::qt {

inline bool on_gui_thread_now() {
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Calls `call` on the GUI thread and returns its result; from any other thread
// the caller waits until it is done, while the GUI thread's event loop carries
// it out (so that loop must be running: see QtUi::run_responsive). What `call`
// throws is rethrown in the caller.
template <typename Call>
auto on_gui_thread(Call&& call) -> std::invoke_result_t<Call&> {
  using Result = std::invoke_result_t<Call&>;
  if (on_gui_thread_now()) return call();
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          try {
            call();
          } catch (...) {
            failure = std::current_exception();
          }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Result> result;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          try {
            result.emplace(call());
          } catch (...) {
            failure = std::current_exception();
          }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

}  // namespace marrowfen::qt
