// Shared by the host's integration tests: one connection to the test office
// per test binary, and per test a fresh workbook that is the office's current
// one, with the sheets and macros the tests use. The office is started by the
// ctest fixture (scripts/office) on the pipe named in MARROWFEN_OFFICE.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <com/sun/star/table/XCell.hpp>
#include <memory>
#include <ostream>
#include <string>

#include "base/cell.h"
#include "fakes/fakes.h"  // readable cell values in failures
#include "host/uno/connection.h"
#include "host/uno/office_documents.h"
#include "host/workbook.h"

namespace marrowfen::testing {

class OfficeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  static const std::shared_ptr<office::Connection>& connection();
  // Fills the new workbook of a test: by default the sheets of kTestSheets and
  // the test macros.
  virtual void prepare(const office::ModelRef& model);

  // The workbook of this test, through the host, as the program takes it.
  std::unique_ptr<Workbook> workbook();
  std::unique_ptr<Sheet> sheet(const std::string& name);
  // A cell reached without the host, to check where the host wrote.
  css::uno::Reference<css::table::XCell> raw_cell(const std::string& sheet,
                                                  const std::string& address);

  office::ModelRef model_;

 private:
  static std::shared_ptr<office::Connection> connection_;
};

// The sheets of every test workbook, in this order.
inline constexpr const char* kTestSheets[] = {"取引履歴", "保有株管理", "個別株推移"};

}  // namespace marrowfen::testing
