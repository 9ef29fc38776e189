#pragma once
// One thread that runs the jobs handed to it one after another, in the order they came. A
// subscriber of the key events hands its work here, so that the event bus's dispatcher never
// waits for a key query, a lock or a full queue.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace mw::common {

class SerialTask {
 public:
  SerialTask() = default;
  ~SerialTask() { Stop(); }
  SerialTask(const SerialTask&) = delete;
  SerialTask& operator=(const SerialTask&) = delete;

  // Takes jobs from now on, also after a Stop. The thread starts with the first job.
  void Start();
  // Queues a job; dropped while the task is not started.
  void Post(std::function<void()> fn);
  // Drops what is queued, waits for the running job and ends the thread.
  void Stop();
  // Waits until every job queued so far has run.
  void Wait();

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool started_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace mw::common
