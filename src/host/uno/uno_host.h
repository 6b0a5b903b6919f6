// The host on a running LibreOffice: the active workbook is the office's
// current document, which must be a spreadsheet.
#pragma once

#include <com/sun/star/frame/XDesktop2.hpp>
#include <memory>

#include "host/uno/connection.h"
#include "host/workbook.h"

namespace marrowfen {

class UnoHost : public Host {
 public:
  explicit UnoHost(std::shared_ptr<office::Connection> connection);
  std::unique_ptr<Workbook> active_workbook() override;

 private:
  std::shared_ptr<office::Connection> connection_;
  // The office's desktop, looked up once: each refresh asks for the workbook.
  css::uno::Reference<css::frame::XDesktop2> desktop_;
};

}  // namespace marrowfen
