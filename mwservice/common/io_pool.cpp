#include "mwservice/common/io_pool.h"

#include "mwservice/common/io_pool_impl.h"

namespace mw::common {

IoPool::IoPool(int threads) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < std::max(threads, 1); ++i) {
    auto loop = std::make_unique<Impl::Loop>();
    Impl::Slot* slot = &loop->slots.emplace_back();
    loop->first = std::thread([io = &loop->io, slot] {
      Impl::tSlot = slot;
      io->run();
    });
    impl_->loops.push_back(std::move(loop));
  }
  impl_->watcher = std::thread([impl = impl_.get()] { impl->Watch(); });
}

IoPool::~IoPool() { Stop(); }

void IoPool::Stop() {
  std::call_once(impl_->stopped, [this] {
    {
      std::lock_guard lk(impl_->watchMu);
      impl_->watchStop = true;
      impl_->watchCv.notify_all();
    }
    impl_->watcher.join();
    std::vector<std::thread> threads;
    for (auto& l : impl_->loops) {
      std::lock_guard lk(l->mu);
      l->stopping = true;
      l->work.reset();
      l->io.stop();
      threads.push_back(std::move(l->first));
      for (auto& t : l->helpers) threads.push_back(std::move(t));
      for (auto& t : l->left) threads.push_back(std::move(t));
      l->helpers.clear();
      l->left.clear();
    }
    for (auto& t : threads) t.join();
  });
}

void IoPool::Call(std::function<void()> job) {
  Impl::Loop& l = impl_->Next();
  impl_->Call(l, std::move(job));
}

}  // namespace mw::common
