#include "market/quote_stream.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace marrowfen::market {
namespace {

class QuotesAhead final : public QuoteStream {
 public:
  QuotesAhead(QuoteSource& source, std::vector<std::string> symbols, const RequestWindow& window,
              const Cancel& within)
      : source_(source), symbols_(std::move(symbols)), window_(window), wanted_(symbols_.size()) {
    for (std::size_t i = 0; i < symbols_.size(); ++i) slots_.emplace_back(within);
    if (!symbols_.empty()) first_ = std::thread([this] { start(); });
  }

  ~QuotesAhead() override {
    {
      std::lock_guard lock(mutex_);
      wanted_ = 0;
    }
    for (Slot& slot : slots_) slot.cancel.cancel();
    // The first worker starts the others: once it is gone, they are all there.
    if (first_.joinable()) first_.join();
    for (std::thread& worker : others_) worker.join();
  }

  QuoteRecord next() override {
    std::unique_lock lock(mutex_);
    if (taken_ >= symbols_.size()) throw std::out_of_range("no more quotes in this stream");
    Slot& slot = slots_[taken_];
    arrived_.wait(lock, [&] { return slot.done; });
    // After a failure nothing more is handed out: the same failure again.
    if (slot.error) std::rethrow_exception(slot.error);
    ++taken_;
    return std::move(*slot.record);
  }

  bool ready() override {
    std::lock_guard lock(mutex_);
    return taken_ < symbols_.size() && slots_[taken_].done;
  }

 private:
  struct Slot {
    explicit Slot(const Cancel& within) : cancel(&within) {}
    Cancel cancel;
    bool done = false;  // guarded by mutex_, like what follows
    std::optional<QuoteRecord> record;
    std::exception_ptr error;
  };

  // The session comes first, on this thread alone: requests overlap only
  // once it is there, and only one set-up is ever asked for. By then its
  // replies have told the window what the connection can carry, and so how
  // many threads can have a request on its way.
  void start() {
    const Turn turn{0, slots_[0].cancel};
    try {
      source_.prepare(symbols_[0], turn);
    } catch (const Abandoned&) {
      return;
    } catch (...) {
      settle(0, std::nullopt, std::current_exception());
      return;
    }
    const std::size_t workers =
        std::min<std::size_t>(static_cast<std::size_t>(window_.most()), symbols_.size());
    {
      std::lock_guard lock(mutex_);
      if (wanted_ == 0) return;
      try {
        for (std::size_t i = 1; i < workers; ++i) others_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // Out of threads: fewer requests on their way, the same records.
      }
    }
    work();
  }

  // Takes the next symbol not yet asked for, however far ahead of next() it
  // is: the window alone bounds how many are on their way (a request waits
  // for its seat there, earlier symbols first).
  void work() {
    for (;;) {
      std::size_t i = 0;
      {
        std::lock_guard lock(mutex_);
        if (claimed_ >= wanted_) return;
        i = claimed_++;
      }
      const Turn turn{i, slots_[i].cancel};
      try {
        settle(i, source_.fetch(symbols_[i], turn), nullptr);
      } catch (const Abandoned&) {
        // No longer wanted: a failure before it, or the stream is going.
      } catch (...) {
        settle(i, std::nullopt, std::current_exception());
      }
    }
  }

  void settle(std::size_t i, std::optional<QuoteRecord> record, std::exception_ptr error) {
    std::size_t cut_from = slots_.size();
    {
      std::lock_guard lock(mutex_);
      Slot& slot = slots_[i];
      slot.record = std::move(record);
      slot.error = error;
      slot.done = true;
      if (error && i + 1 < wanted_) {
        wanted_ = i + 1;
        cut_from = i + 1;
      }
    }
    arrived_.notify_all();
    // Those after a failure will never be taken: drop them now, asked for
    // or on their way, and their replies unread.
    for (std::size_t j = cut_from; j < slots_.size(); ++j) slots_[j].cancel.cancel();
  }

  QuoteSource& source_;
  const std::vector<std::string> symbols_;
  std::deque<Slot> slots_;  // Slots stay where they are: their Cancels are watched
  const RequestWindow& window_;

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t taken_ = 0;    // records handed out by next()
  std::size_t claimed_ = 0;  // slots below have been given to a worker
  std::size_t wanted_;       // slots from here on are not asked for
  std::thread first_;
  std::vector<std::thread> others_;  // started by the first worker, under mutex_
};

}  // namespace

std::unique_ptr<QuoteStream> quotes_ahead(QuoteSource& source, std::vector<std::string> symbols,
                                          const RequestWindow& window, const Cancel& within) {
  return std::make_unique<QuotesAhead>(source, std::move(symbols), window, within);
}

}  // namespace marrowfen::market
