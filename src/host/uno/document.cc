#include "host/uno/document.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>

namespace marrowfen::office {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

Document::Document(std::shared_ptr<Connection> connection,
                   Reference<css::sheet::XSpreadsheetDocument> spreadsheet)
    : connection_(std::move(connection)),
      spreadsheet_(std::move(spreadsheet)),
      model_(spreadsheet_, UNO_QUERY_THROW) {}

const Reference<css::util::XNumberFormats>& Document::formats() {
  if (!formats_.is()) {
    Reference<css::util::XNumberFormatsSupplier> supplier(spreadsheet_, UNO_QUERY_THROW);
    formats_ = supplier->getNumberFormats();
  }
  return formats_;
}

bool Document::is_date_format(sal_Int32 key) {
  const auto known = date_keys_.find(key);
  if (known != date_keys_.end()) return known->second;
  sal_Int16 type = 0;
  formats()->getByKey(key)->getPropertyValue("Type") >>= type;
  // DATETIME is DATE | TIME, so this also takes date-times; a bare time is no date.
  const bool is_date = (type & css::util::NumberFormat::DATE) != 0;
  date_keys_.emplace(key, is_date);
  return is_date;
}

sal_Int32 Document::date_format(bool with_time) {
  const auto known = standard_keys_.find(with_time);
  if (known != standard_keys_.end()) return known->second;
  Reference<css::util::XNumberFormatTypes> types(formats(), UNO_QUERY_THROW);
  const sal_Int32 key = types->getStandardFormat(
      with_time ? css::util::NumberFormat::DATETIME : css::util::NumberFormat::DATE,
      css::lang::Locale());
  standard_keys_.emplace(with_time, key);
  date_keys_.emplace(key, true);
  return key;
}

}  // namespace marrowfen::office
