#pragma once
// A read-write lock that prefers writers: once a writer waits, new readers wait behind it,
// so an exclusive call is not starved by a stream of shared ones.

#include <condition_variable>
#include <mutex>

namespace mw::common {

class WriterPreferringLock {
 public:
  void lock() {
    std::unique_lock lk(mu_);
    ++writersWaiting_;
    cv_.wait(lk, [&] { return !writer_ && readers_ == 0; });
    --writersWaiting_;
    writer_ = true;
  }
  void unlock() {
    std::lock_guard lk(mu_);
    writer_ = false;
    cv_.notify_all();
  }
  void lock_shared() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !writer_ && writersWaiting_ == 0; });
    ++readers_;
  }
  void unlock_shared() {
    std::lock_guard lk(mu_);
    if (--readers_ == 0) cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int readers_ = 0;
  int writersWaiting_ = 0;
  bool writer_ = false;
};

}  // namespace mw::common
