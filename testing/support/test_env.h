#pragma once
// The surroundings of a test: environment variables set for a while, folders of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "testing/support/temp_dirs.h"

namespace mw::testing::support {

// A new folder under the tests' temporary folder, named by the prefix and random letters;
// removed when the test program ends.
inline std::string MakeTestDir(const std::string& prefix) {
  std::string dir = MakeTempDir(::testing::TempDir(), prefix);
  EXPECT_FALSE(dir.empty()) << "cannot make a folder below " << ::testing::TempDir();
  return dir;
}

// Sets an environment variable for the object's lifetime, then restores what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
      had_ = true;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Sets the process's time zone (TZ) for the object's lifetime and has the C library read it at
// once (tzset), then puts both back. Set it before the threads that read local time start.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) : env_(std::in_place, "TZ", zone) { ::tzset(); }
  ~ScopedTz() {
    env_.reset();
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace mw::testing::support
