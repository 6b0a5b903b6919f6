#include "office_test_base.h"

#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/uno/uno_host.h"
#include "host/uno/uno_strings.h"

namespace marrowfen::testing {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

std::shared_ptr<office::Connection> OfficeTest::connection_;

namespace {

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(MARROWFEN_TEST_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Renames the new workbook's one sheet and adds the others, in kTestSheets' order.
void lay_out_sheets(const office::ModelRef& model) {
  const auto sheets =
      Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets();
  Reference<css::container::XIndexAccess> by_index(sheets, UNO_QUERY_THROW);
  Reference<css::container::XNamed>(by_index->getByIndex(0), UNO_QUERY_THROW)
      ->setName(office::to_ou(kTestSheets[0]));
  for (sal_Int16 i = 1; i < static_cast<sal_Int16>(std::size(kTestSheets)); ++i) {
    sheets->insertNewByName(office::to_ou(kTestSheets[i]), i);
  }
}

}  // namespace

void OfficeTest::SetUpTestSuite() {
  const char* description = std::getenv("MARROWFEN_OFFICE");
  ASSERT_NE(description, nullptr) << "MARROWFEN_OFFICE is set by the ctest fixture";
  connection_ = office::Connection::open(description, std::chrono::seconds(10));
}

// The bridge is closed while the UNO runtime is still there: left to static
// destruction at exit, it would be torn down after the runtime.
void OfficeTest::TearDownTestSuite() { connection_.reset(); }

const std::shared_ptr<office::Connection>& OfficeTest::connection() { return connection_; }

void OfficeTest::SetUp() {
  ASSERT_TRUE(connection_);
  model_ = office::new_workbook(connection_->context());
  prepare(model_);
  office::make_current(model_);
}

void OfficeTest::prepare(const office::ModelRef& model) {
  lay_out_sheets(model);
  office::put_basic_module(model, "Standard", "Module1", read_file("test_macros.bas"));
  office::put_basic_module(model, "Extra", "Other", read_file("test_macros_other.bas"));
}

void OfficeTest::TearDown() {
  if (model_.is()) office::close(model_);
}

std::unique_ptr<Workbook> OfficeTest::workbook() { return UnoHost(connection_).active_workbook(); }

std::unique_ptr<Sheet> OfficeTest::sheet(const std::string& name) {
  return workbook()->sheet(name);
}

Reference<css::table::XCell> OfficeTest::raw_cell(const std::string& sheet,
                                                  const std::string& address) {
  const auto sheets =
      Reference<css::sheet::XSpreadsheetDocument>(model_, UNO_QUERY_THROW)->getSheets();
  Reference<css::sheet::XSpreadsheet> s(sheets->getByName(office::to_ou(sheet)), UNO_QUERY_THROW);
  Reference<css::table::XCellRange> range(s, UNO_QUERY_THROW);
  return range->getCellRangeByName(office::to_ou(address))->getCellByPosition(0, 0);
}

}  // namespace marrowfen::testing
