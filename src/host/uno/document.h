// What a workbook and its sheet handles share: the office document, the
// connection that keeps it reachable, and what is learnt about its number
// formats (whether a format key is a date), which never changes while the
// document is open and would otherwise cost two remote calls per number read.
#pragma once

#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <map>
#include <memory>

#include "host/uno/connection.h"

namespace marrowfen::office {

class Document {
 public:
  Document(std::shared_ptr<Connection> connection,
           css::uno::Reference<css::sheet::XSpreadsheetDocument> spreadsheet);

  const css::uno::Reference<css::sheet::XSpreadsheetDocument>& spreadsheet() const {
    return spreadsheet_;
  }
  const css::uno::Reference<css::frame::XModel>& model() const { return model_; }

  // How many workbook macros have been run over the connection, through any
  // handle. A macro may change anything (rename a sheet, move rows), so what
  // is known from before it is asked for again.
  unsigned long macro_runs() const { return connection_->macro_runs(); }
  void count_macro_run() { connection_->count_macro_run(); }

  bool is_date_format(sal_Int32 key);
  // The format key to give a cell that gets a date: the locale's short date, or
  // date and time when the value has a time of day.
  sal_Int32 date_format(bool with_time);

 private:
  const css::uno::Reference<css::util::XNumberFormats>& formats();

  std::shared_ptr<Connection> connection_;
  css::uno::Reference<css::sheet::XSpreadsheetDocument> spreadsheet_;
  css::uno::Reference<css::frame::XModel> model_;
  css::uno::Reference<css::util::XNumberFormats> formats_;
  std::map<sal_Int32, bool> date_keys_;
  std::map<bool, sal_Int32> standard_keys_;
};

}  // namespace marrowfen::office
