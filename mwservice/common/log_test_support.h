#pragma once
// What the logger's tests share: a fixture that leaves the process log and clock as it found
// them, and points of local time.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "mwservice/common/log.h"
#include "platform/clock.h"

namespace mw::common::log_test {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { log::ResetForTesting(); }
  void TearDown() override {
    log::ResetForTesting();
    platform::SetNowForTesting({});
  }
};

// A point of local time, as a person reads the clock.
inline platform::SystemTime LocalPoint(int year, int mon, int day, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&tm));
}

}  // namespace mw::common::log_test
