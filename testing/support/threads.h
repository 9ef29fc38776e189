#pragma once
// The threads of the test process, from /proc/self/task.
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

namespace mw::testing {

// A sanitizer's runtime may start a thread of its own with the process's first thread; a
// test that compares counts starts and ends one thread first.
inline void StartRuntimeThreads() { std::thread([] {}).join(); }

inline size_t ProcessThreads() {
  namespace fs = std::filesystem;
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

}  // namespace mw::testing
