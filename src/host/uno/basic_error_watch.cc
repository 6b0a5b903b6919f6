#include "host/uno/basic_error_watch.h"

#include <chrono>
#include <com/sun/star/accessibility/AccessibleRole.hpp>
#include <com/sun/star/accessibility/XAccessible.hpp>
#include <com/sun/star/accessibility/XAccessibleContext.hpp>
#include <com/sun/star/awt/XDialog2.hpp>
#include <com/sun/star/awt/XExtendedToolkit.hpp>
#include <com/sun/star/awt/XWindowPeer.hpp>
#include <com/sun/star/frame/FrameSearchFlag.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XFramesSupplier.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "host/uno/uno_strings.h"

namespace marrowfen::office {
namespace {

using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
namespace role = css::accessibility::AccessibleRole;

// Most macros end well within one interval, so that a call usually costs the
// one look at the frames taken before it.
constexpr auto kInterval = std::chrono::milliseconds(100);
// How deep the text of a box is looked for among its parts.
constexpr int kTextDepth = 5;

using Frames = css::uno::Sequence<Reference<css::frame::XFrame>>;

Frames open_frames(const Reference<css::frame::XFrames>& frames) {
  return frames->queryFrames(css::frame::FrameSearchFlag::CHILDREN);
}

bool is_basic_ide(const Reference<css::frame::XFrame>& frame) {
  const auto controller = frame->getController();
  if (!controller.is()) return false;
  Reference<css::lang::XServiceInfo> model(controller->getModel(), UNO_QUERY);
  return model.is() && model->supportsService("com.sun.star.script.BasicIDE");
}

// The names of a box's parts other than its buttons: its message.
void collect_text(const Reference<css::accessibility::XAccessibleContext>& context, int depth,
                  std::string& into) {
  if (depth > kTextDepth) return;
  for (sal_Int32 i = 0; i < context->getAccessibleChildCount(); ++i) {
    const auto child = context->getAccessibleChild(i);
    if (!child.is()) continue;
    const auto part = child->getAccessibleContext();
    if (!part.is() || part->getAccessibleRole() == role::PUSH_BUTTON) continue;
    const std::string name = to_utf8(part->getAccessibleName());
    if (!name.empty()) into += (into.empty() ? "" : " ") + name;
    collect_text(part, depth + 1, into);
  }
}

}  // namespace

// One watch of one call, on a thread of its own.
class BasicErrorWatch::Watcher {
 public:
  Watcher(Reference<css::frame::XFrames> frames, Frames before)
      : frames_(std::move(frames)), before_(std::move(before)), thread_([this] { loop(); }) {}

  // Stops the thread; afterwards its findings may be read.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  bool saw_basic_ide() const { return ide_.is(); }
  const std::string& box_text() const { return box_text_; }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kInterval, [this] { return done_; })) {
      lock.unlock();
      try {
        look();
      } catch (const css::uno::Exception&) {
        // The office went away, or a window closed while being looked at:
        // the call itself says what happened.
        return;
      }
      lock.lock();
    }
  }

  void look() {
    if (!ide_.is()) ide_ = new_basic_ide();
    if (ide_.is()) close_error_boxes();
  }

  Reference<css::frame::XFrame> new_basic_ide() {
    for (const auto& frame : open_frames(frames_)) {
      if (known(frame)) continue;
      if (is_basic_ide(frame)) return frame;
      looked_at_.push_back(frame);
    }
    return {};
  }

  bool known(const Reference<css::frame::XFrame>& frame) const {
    for (const auto& f : before_) {
      if (f == frame) return true;
    }
    for (const auto& f : looked_at_) {
      if (f == frame) return true;
    }
    return false;
  }

  // The office's alert boxes, closed as their OK would close them. A box is
  // shown for each error found (a library that fails to compile shows several).
  // XExtendedToolkit is marked deprecated for a reason of its history only; it
  // is the office's one list of its top-level windows.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  void close_error_boxes() {
    if (!toolkit_.is()) {
      Reference<css::awt::XWindowPeer> peer(ide_->getContainerWindow(), UNO_QUERY_THROW);
      toolkit_.set(peer->getToolkit(), UNO_QUERY_THROW);
    }
    for (sal_Int32 i = toolkit_->getTopWindowCount() - 1; i >= 0; --i) {
      const auto window = toolkit_->getTopWindow(i);
      Reference<css::awt::XDialog2> box(window, UNO_QUERY);
      Reference<css::accessibility::XAccessible> accessible(window, UNO_QUERY);
      if (!box.is() || !accessible.is()) continue;
      const auto context = accessible->getAccessibleContext();
      if (!context.is() || context->getAccessibleRole() != role::ALERT) continue;
      if (box_text_.empty()) collect_text(context, 1, box_text_);
      // 0 is the dialogs' "cancel": the error box has only OK, which ends the macro.
      box->endDialog(0);
    }
  }
#pragma GCC diagnostic pop

  const Reference<css::frame::XFrames> frames_;
  const Frames before_;
  std::vector<Reference<css::frame::XFrame>> looked_at_;
  Reference<css::frame::XFrame> ide_;
  Reference<css::awt::XExtendedToolkit> toolkit_;
  std::string box_text_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

namespace {

// Empty for a document without a window of its own to look from.
Reference<css::frame::XFrames> desktop_frames(const Reference<css::frame::XModel>& model) {
  const auto controller = model->getCurrentController();
  const auto frame = controller.is() ? controller->getFrame() : nullptr;
  if (!frame.is()) return {};
  Reference<css::frame::XFramesSupplier> desktop(frame->getCreator(), UNO_QUERY);
  return desktop.is() ? desktop->getFrames() : nullptr;
}

}  // namespace

std::string basic_error(std::string_view macro, std::string_view office_text) {
  std::string text = "マクロ「" + std::string(macro) + "」の実行中に Basic のエラーが発生しました";
  if (!office_text.empty()) text += "（" + excerpt(office_text) + "）";
  return text +
         "。エラーの起きた行は LibreOffice の Basic IDE に表示されています。"
         "マクロを直し、Basic IDE を閉じてから、もう一度実行してください";
}

BasicErrorWatch::Watching::Watching(BasicErrorWatch& owner, std::unique_ptr<Watcher> watcher)
    : owner_(owner), watcher_(std::move(watcher)) {}

BasicErrorWatch::Watching::~Watching() {
  if (!watcher_) return;
  watcher_->finish();
  owner_.seen_ = watcher_->saw_basic_ide();
  owner_.box_text_ = watcher_->box_text();
}

BasicErrorWatch::Watching BasicErrorWatch::watch(const Reference<css::frame::XModel>& model,
                                                 std::string_view macro) {
  macro_ = macro;
  seen_ = false;
  box_text_.clear();
  if (!frames_.is()) frames_ = desktop_frames(model);
  if (!frames_.is()) return Watching(*this, nullptr);
  return Watching(*this, std::make_unique<Watcher>(frames_, open_frames(frames_)));
}

void BasicErrorWatch::check() {
  if (seen_) throw Error(basic_error(macro_, box_text_));
}

}  // namespace marrowfen::office
