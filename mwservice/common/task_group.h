#pragma once
// Tasks that run on threads of their own and always end: each Spawn starts a thread, finished
// threads are joined as new ones start, and Wait joins whatever still runs. Nothing is left
// detached, so a task group that goes away waits for its tasks.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace mw::common {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn on a new thread. An exception that escapes fn is swallowed: a task's failure
  // is its own business and must not end the process.
  void Spawn(std::function<void()> fn);

  // Waits until every task started so far (and any they start) has ended.
  void Wait();

  // Tasks that have not ended yet.
  size_t Running();

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  void ReapLocked(std::list<Task>& out);

  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Task> tasks_;
  size_t running_ = 0;
};

}  // namespace mw::common
