// A portfolio workbook in the fake automation server, and a host attached to
// it exactly as the program attaches to Excel (by class, through the running
// object table).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <objbase.h>

#include <chrono>
#include <memory>

#include "fake_excel.h"
#include "fakes/portfolio.h"
#include "host/excel/excel_host.h"

namespace marrowfen::testing {

class ComScope {
 public:
  ComScope() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() { CoUninitialize(); }
};

// Short waits, for a test of "nothing running" or "always busy": these end
// soon, and their outcome holds however fast the machine is (the work they
// cut short never ends). A test of a busy Excel that answers after a while
// takes patient_options() instead.
inline excel::AttachOptions fake_options(const wchar_t* application = kFakeExcelClsid) {
  excel::AttachOptions o;
  o.application = application;
  o.attach_wait = std::chrono::milliseconds(0);
  o.busy_budget = std::chrono::milliseconds(300);
  o.busy = {std::chrono::milliseconds(100), std::chrono::milliseconds(1)};
  return o;
}

// For an Excel that is busy for a number of calls and then answers: asked
// until it does, the bounds only catching a hang.
inline excel::AttachOptions patient_options() {
  excel::AttachOptions o = fake_options();
  o.busy_budget = std::chrono::seconds(15);
  o.busy = {std::chrono::seconds(15), std::chrono::milliseconds(1)};
  return o;
}

// A World whose host is also served as the fake application. No macro of
// the workbook may run while another workbook is in front.
struct ExcelWorld {
  explicit ExcelWorld(excel::AttachOptions o = fake_options()) : options(std::move(o)) {}
  ~ExcelWorld() {
    workbook.reset();
    EXPECT_THAT(state.runs_behind, ::testing::IsEmpty())
        << "a macro ran while another workbook was in front";
  }
  ComScope com;
  World w;
  FakeExcelState state{w.host};
  RegisteredFakeExcel registered{state};
  excel::AttachOptions options;
  std::unique_ptr<Host> excel = excel::attach_excel(options);
  std::unique_ptr<Workbook> workbook = excel->active_workbook();
  Services services{*workbook, w.market, w.clock};
};

}  // namespace marrowfen::testing
