#pragma once
// A read-write lock that prefers writers: once a writer waits, new readers wait behind it,
// so an exclusive call is not starved by a stream of shared ones. Readers that find no
// writer take and leave it with one atomic step each: every call of a table takes it shared,
// from every I/O thread at once.

#include <atomic>
#include <cstdint>

namespace mw::common {

class WriterPreferringLock {
 public:
  void lock() {
    waitingWriters_.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
      uint32_t s = state_.load(std::memory_order_seq_cst);
      if (s == 0) {
        if (state_.compare_exchange_weak(s, kWriter, std::memory_order_acquire)) break;
        continue;
      }
      state_.wait(s, std::memory_order_seq_cst);
    }
    if (waitingWriters_.fetch_sub(1, std::memory_order_seq_cst) == 1) {
      waitingWriters_.notify_all();  // readers held back by waiting writers look again
    }
  }
  void unlock() {
    state_.store(0, std::memory_order_release);
    state_.notify_all();
  }
  void lock_shared() {
    for (;;) {
      uint32_t w = waitingWriters_.load(std::memory_order_seq_cst);
      if (w != 0) {
        waitingWriters_.wait(w, std::memory_order_seq_cst);
        continue;
      }
      uint32_t s = state_.load(std::memory_order_seq_cst);
      if (s == kWriter) {
        state_.wait(s, std::memory_order_seq_cst);
        continue;
      }
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire)) return;
    }
  }
  void unlock_shared() {
    // The last reader out wakes a writer that waits for the readers to leave.
    if (state_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        waitingWriters_.load(std::memory_order_seq_cst) != 0) {
      state_.notify_all();
    }
  }

 private:
  static constexpr uint32_t kWriter = 0x80000000u;
  std::atomic<uint32_t> state_{0};  // kWriter while a writer holds it, else the readers
  std::atomic<uint32_t> waitingWriters_{0};
};

}  // namespace mw::common
