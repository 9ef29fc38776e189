#pragma once
// The threads of the test process, from /proc/self/task.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

namespace mw::testing::support {

// A sanitizer's runtime may start a thread of its own with the process's first thread; a
// test that compares counts starts and ends one thread first. Its join returns before the
// kernel has let go of the thread's task, so this waits until the task is no longer listed.
inline void StartRuntimeThreads() {
  pid_t tid = 0;
  std::thread([&tid] { tid = ::gettid(); }).join();
  const std::filesystem::path task = "/proc/self/task/" + std::to_string(tid);
  for (int i = 0; i < 10000 && std::filesystem::exists(task); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline size_t ProcessThreads() {
  namespace fs = std::filesystem;
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

}  // namespace mw::testing::support
