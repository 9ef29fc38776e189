#pragma once
// Tasks that run on threads of their own and always end: each Spawn starts a thread, finished
// threads are joined as new ones start, and Wait joins whatever still runs. Nothing is left
// detached, so a task group that goes away waits for its tasks; the one exception is a task
// that waits for, or ends, its own group (it held the last reference to the group's owner):
// the others are joined, and its own thread, which is the caller, ends on its own right after.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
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

  // Waits until every task started so far (and any they start) has ended, but the calling
  // task itself when a task calls it.
  void Wait();

  // Tasks that have not ended yet.
  size_t Running();

 private:
  struct Task {
    std::thread thread;
    std::thread::id id;
    bool done = false;
  };
  // Shared with the tasks, which may outlive the group when one of them ends it.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::list<Task> tasks;
    size_t running = 0;
    void ReapLocked(std::list<Task>& out);
  };
  static void JoinAll(std::list<Task>& finished);
  const std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace mw::common
