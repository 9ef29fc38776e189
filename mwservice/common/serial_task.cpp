#include "mwservice/common/serial_task.h"

#include <utility>

namespace mw::common {

void SerialTask::Start() {
  std::lock_guard lock(mu_);
  started_ = true;
  stop_ = false;
}

void SerialTask::Post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (!started_) return;
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  jobs_.push_back(std::move(fn));
  cv_.notify_all();
}

void SerialTask::Stop() {
  std::thread t;
  {
    std::lock_guard lock(mu_);
    started_ = false;
    stop_ = true;
    jobs_.clear();
    cv_.notify_all();
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

void SerialTask::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

void SerialTask::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    if (stop_) break;
    auto fn = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    fn();
    fn = nullptr;  // what the job held goes before the next one runs
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
  busy_ = false;
  cv_.notify_all();
}

}  // namespace mw::common
