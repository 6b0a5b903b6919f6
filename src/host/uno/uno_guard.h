// The boundary between UNO and the program: every call into the office runs
// inside guarded(), which turns whatever UNO throws into an Error that says
// what was being done. A vanished office shows up as DisposedException (the
// bridge is gone) and gets a description of its own, since the user's fix is
// different: start the office again.
#pragma once

#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <string>

#include "base/error.h"
#include "host/uno/uno_strings.h"

namespace marrowfen::office {

// "LibreOffice との接続が切れました..." prefixed by what was being done.
std::string lost_office(const std::string& what);
// What was being done and UNO's own message.
std::string failed_call(const std::string& what, const rtl::OUString& message);

// Runs f(); describe() is asked for the description of the operation only when
// it fails, so that the happy path builds no strings.
template <class F, class Describe>
auto guarded(Describe&& describe, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Error&) {
    throw;
  } catch (const css::lang::DisposedException&) {
    throw Error(lost_office(describe()));
  } catch (const css::uno::Exception& e) {
    throw Error(failed_call(describe(), e.Message));
  }
}

}  // namespace marrowfen::office
