#include "mwservice/common/task_group.h"

#include <algorithm>

namespace mw::common {

void TaskGroup::ReapLocked(std::list<Task>& out) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      auto next = std::next(it);
      out.splice(out.end(), tasks_, it);
      it = next;
    } else {
      ++it;
    }
  }
}

void TaskGroup::Spawn(std::function<void()> fn) {
  std::list<Task> finished;
  {
    std::lock_guard lock(mu_);
    ReapLocked(finished);
    tasks_.emplace_back();
    ++running_;
    Task* task = &tasks_.back();
    task->thread = std::thread([this, task, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
      }
      std::lock_guard l(mu_);
      task->done = true;
      --running_;
      cv_.notify_all();
    });
  }
  for (auto& t : finished) t.thread.join();
}

void TaskGroup::Wait() {
  for (;;) {
    std::list<Task> finished;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] {
        return tasks_.empty() ||
               std::any_of(tasks_.begin(), tasks_.end(), [](const Task& t) { return t.done; });
      });
      if (tasks_.empty()) return;
      ReapLocked(finished);
    }
    for (auto& t : finished) t.thread.join();
  }
}

size_t TaskGroup::Running() {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace mw::common
