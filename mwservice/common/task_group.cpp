#include "mwservice/common/task_group.h"

#include <algorithm>

namespace mw::common {

void TaskGroup::State::ReapLocked(std::list<Task>& out) {
  for (auto it = tasks.begin(); it != tasks.end();) {
    if (it->done) {
      auto next = std::next(it);
      out.splice(out.end(), tasks, it);
      it = next;
    } else {
      ++it;
    }
  }
}

// A task that waited for its own group has let its thread go.
void TaskGroup::JoinAll(std::list<Task>& finished) {
  for (auto& t : finished) {
    if (t.thread.joinable()) t.thread.join();
  }
}

void TaskGroup::Spawn(std::function<void()> fn) {
  std::list<Task> finished;
  {
    std::lock_guard lock(s_->mu);
    s_->ReapLocked(finished);
    s_->tasks.emplace_back();
    ++s_->running;
    Task* task = &s_->tasks.back();
    task->thread = std::thread([s = s_, task, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
      }
      std::lock_guard l(s->mu);
      task->done = true;
      --s->running;
      s->cv.notify_all();
    });
    task->id = task->thread.get_id();
  }
  JoinAll(finished);
}

void TaskGroup::Wait() {
  const auto me = std::this_thread::get_id();
  for (;;) {
    std::list<Task> finished;
    {
      std::unique_lock lock(s_->mu);
      // The caller's own task, when a task waits: it cannot be joined from itself. It stays
      // listed until it ends, its thread let go.
      auto others = [&] {
        return std::any_of(s_->tasks.begin(), s_->tasks.end(),
                           [&](const Task& t) { return t.id != me; });
      };
      for (auto& t : s_->tasks) {
        if (t.id == me && t.thread.joinable()) t.thread.detach();
      }
      s_->cv.wait(lock, [&] {
        return !others() || std::any_of(s_->tasks.begin(), s_->tasks.end(),
                                        [&](const Task& t) { return t.done && t.id != me; });
      });
      if (!others()) return;
      for (auto it = s_->tasks.begin(); it != s_->tasks.end();) {
        auto next = std::next(it);
        if (it->done && it->id != me) finished.splice(finished.end(), s_->tasks, it);
        it = next;
      }
    }
    JoinAll(finished);
  }
}

size_t TaskGroup::Running() {
  std::lock_guard lock(s_->mu);
  return s_->running;
}

}  // namespace mw::common
