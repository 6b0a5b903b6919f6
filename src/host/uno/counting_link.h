// The byte stream under the UNO bridge, passed through unchanged while the
// messages on it are counted: the benchmark's measure of how many remote
// calls a refresh costs. The bridge writes each message it sends in one
// write, and reads each block it receives as an 8-byte header (the block's
// size and its message count) and then the block.
#pragma once

#include <atomic>
#include <com/sun/star/connection/XConnection.hpp>
#include <cppuhelper/implbase1.hxx>

namespace marrowfen::office {

class CountingLink : public cppu::WeakImplHelper1<css::connection::XConnection> {
 public:
  explicit CountingLink(css::uno::Reference<css::connection::XConnection> inner)
      : inner_(std::move(inner)) {}

  long sent() const { return sent_; }
  long received() const { return received_; }

  sal_Int32 SAL_CALL read(css::uno::Sequence<sal_Int8>& bytes, sal_Int32 count) override;
  void SAL_CALL write(const css::uno::Sequence<sal_Int8>& bytes) override;
  void SAL_CALL flush() override;
  void SAL_CALL close() override;
  rtl::OUString SAL_CALL getDescription() override;

 private:
  css::uno::Reference<css::connection::XConnection> inner_;
  std::atomic<long> sent_{0};
  std::atomic<long> received_{0};
  bool header_next_ = true;  // only the bridge's one reader thread reads
};

}  // namespace marrowfen::office
