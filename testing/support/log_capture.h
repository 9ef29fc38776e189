#pragma once
// Sends the process log to a file of a temporary folder for one test and reads it back.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "mwservice/common/log.h"

namespace mw::testing::support {

// How often `what` occurs in `text`, overlapping occurrences counted.
inline size_t Occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string_view::npos; ++p) ++n;
  return n;
}

// What went to standard error since ::testing::internal::CaptureStderr, once the log lines
// made before are out (the console's lines go through the writer's batches too).
inline std::string TakeCapturedStderr() {
  mw::log::Flush();
  return ::testing::internal::GetCapturedStderr();
}

class LogCapture {
 public:
  explicit LogCapture(bool debug = false) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mwlog-XXXXXX").string();
    folder_ = ::mkdtemp(tmpl.data());
    mw::log::SetLog("", "test", folder_);
    mw::log::SetDebug(debug);
  }
  ~LogCapture() {
    mw::log::ResetForTesting();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    auto* f = mw::log::CurrentLogFile();
    if (!f) return {};
    mw::log::Flush();
    std::ifstream in(f->Path());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Contains(const std::string& s) const { return Text().find(s) != std::string::npos; }
  // Waits a little for a line that another thread writes.
  bool WaitFor(const std::string& s, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!Contains(s)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  std::string folder_;
};

}  // namespace mw::testing::support
