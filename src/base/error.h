// The one failure type of the program. Its description is what the user reads,
// so every description we write is Japanese and names what failed.
#pragma once

#include <stdexcept>
#include <string>

namespace marrowfen {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }

  // A failure after which nothing more can be done in the workbook: it was
  // closed, or the application that held it is gone. A refresh then tries no
  // macro to put the workbook back. A later run may well find the workbook or
  // the application again, so it may pass.
  static Error workbook_gone(const std::string& description) {
    Error e(description);
    e.gone_ = true;
    e.may_pass_ = true;
    return e;
  }
  bool is_workbook_gone() const { return gone_; }

  // A failure that a later try of the whole run may not meet: the network or
  // the service away for a while, an office that did not start, a workbook
  // that someone else holds for now. Said where the failure arises, since
  // only there is it known; a run with nobody at the screen tries again after
  // these, and after no other.
  static Error passing(const std::string& description) {
    Error e(description);
    e.may_pass_ = true;
    return e;
  }
  bool may_pass() const { return may_pass_; }

  // The same failure told in other words (a prefix, a second failure after
  // it): whether it may pass and whether the workbook is gone stay as they
  // were.
  Error retold(const std::string& description) const {
    Error e(description);
    e.gone_ = gone_;
    e.may_pass_ = may_pass_;
    return e;
  }

 private:
  bool gone_ = false;
  bool may_pass_ = false;
};

// Whether a failure caught as a std::exception may pass (see Error::passing).
inline bool may_pass(const std::exception& failure) {
  const auto* error = dynamic_cast<const Error*>(&failure);
  return error != nullptr && error->may_pass();
}

}  // namespace marrowfen
