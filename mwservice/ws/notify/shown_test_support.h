#pragma once
// Test support: the simple notifications shown so far, read from the recording dialog.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mwservice/common/notification/factory/factory.h"
#include "mwservice/common/notification/native/notification_test_support.h"

namespace mw::ws::notify::testing {

// Shows an end marker and takes the windows before it, as "title|text"; the windows
// themselves go to last.
inline std::vector<std::string> TakeShown(
    common::notification::native::testing::WindowRecorder& dialog,
    std::vector<common::notification::native::testing::Window>& last) {
  using namespace std::chrono_literals;
  static constexpr char kEnd[] = "-- end --";
  EXPECT_TRUE(common::notification::factory::ShowSimpleNotification(kEnd, ""));
  std::vector<std::string> out;
  for (auto limit = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < limit;) {
    for (auto& w : dialog.Take()) {
      if (w.Title == kEnd) return out;
      out.push_back(w.Title + "|" + w.Message);
      last.push_back(std::move(w));
    }
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "the notifications did not arrive";
  return out;
}

}  // namespace mw::ws::notify::testing
