#pragma once
// The I/O threads that the sockets of the process's servers run on, with the calls of their
// connections. A call that blocks keeps its thread; once every thread of a loop has been in
// a call for a moment the loop gets a helper thread, which leaves when it is no longer
// needed. Stop ends and joins them all. Boost stays inside io_pool_impl.h.

#include <functional>
#include <memory>

namespace mw::common {

class IoPool {
 public:
  explicit IoPool(int threads = 2);
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;
  void Stop();
  // Runs job as a call on the pool's loops in turn; it may block. Nothing runs after Stop.
  void Call(std::function<void()> job);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace mw::common
