#include "host/uno/counting_link.h"

namespace marrowfen::office {

sal_Int32 CountingLink::read(css::uno::Sequence<sal_Int8>& bytes, sal_Int32 count) {
  const sal_Int32 got = inner_->read(bytes, count);
  if (header_next_ && got == 8) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.getConstArray());
    received_ += static_cast<long>((sal_uInt32{b[4]} << 24) | (sal_uInt32{b[5]} << 16) |
                                   (sal_uInt32{b[6]} << 8) | sal_uInt32{b[7]});
  }
  header_next_ = !header_next_;
  return got;
}

void CountingLink::write(const css::uno::Sequence<sal_Int8>& bytes) {
  ++sent_;
  inner_->write(bytes);
}

void CountingLink::flush() { inner_->flush(); }
void CountingLink::close() { inner_->close(); }
rtl::OUString CountingLink::getDescription() { return inner_->getDescription(); }

}  // namespace marrowfen::office
