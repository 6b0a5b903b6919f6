// Seeing a Basic run-time error in a workbook macro.
//
// An error that the macro does not trap never reaches its UNO caller. A
// desktop office opens its Basic IDE at the failing line with a modal box
// saying what went wrong, and the call waits until that box is closed, then
// returns as if the macro had succeeded. So while a macro runs, a thread of
// the watch looks at the office's frames (the office keeps answering while its
// box is up): a Basic IDE frame that was not open before the call means the
// macro stopped on an error. The watch then reads the box's text and closes it
// as its OK button would, which ends the macro and the call, and the call is
// reported as a failure with that text.
//
// What cannot be seen: a headless office opens no IDE and shows no box (the
// call returns at once, the error unseen); and when the IDE was already open
// before the call, its box looks like any other, so it is left to the user
// and the call counts as it returns.
#pragma once

#include <com/sun/star/frame/XFrames.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace marrowfen::office {

class BasicErrorWatch {
  class Watcher;

 public:
  // Watches the office while it lives: made just before a macro's call, it
  // ends with the call, returned or thrown.
  class Watching {
   public:
    Watching(BasicErrorWatch& owner, std::unique_ptr<Watcher> watcher);
    ~Watching();
    Watching(Watching&&) = default;

   private:
    BasicErrorWatch& owner_;
    std::unique_ptr<Watcher> watcher_;
  };

  // For the call of the macro `macro` of the document `model`.
  [[nodiscard]] Watching watch(const css::uno::Reference<css::frame::XModel>& model,
                               std::string_view macro);
  // After the call: fails with basic_error() when the Basic IDE opened during it.
  void check();

 private:
  // The desktop's frames, looked up once per workbook handle.
  css::uno::Reference<css::frame::XFrames> frames_;
  std::string macro_;
  bool seen_ = false;
  std::string box_text_;
};

// What the user reads: the macro, the office's own text of the error (left
// out when empty), and where to look.
std::string basic_error(std::string_view macro, std::string_view office_text);

}  // namespace marrowfen::office
