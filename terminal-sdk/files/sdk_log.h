#pragma once
// The SDK's log, DeviceServer.log in the work folder: one line per call, each written by one
// open-append-close, so that the two writers of the file never cut each other's lines.

#include <mutex>
#include <string>
#include <string_view>

namespace sdk {

class SdkLog {
 public:
  explicit SdkLog(std::string path) : path_(std::move(path)) {}

  // Appends "[ Y:MM:DD  hh:mm:ss:mmm ] pid  text" and CR LF; 0, or -1 when the file cannot be
  // opened. The text is in the callers' code page.
  int WriteLog(std::string_view text);
  // The same for a label written in the source (UTF-8) followed by a text in the callers' code
  // page.
  int Line(std::string_view label, std::string_view text = {});

  const std::string& Path() const { return path_; }

  // Empties the file when it holds more than 10,240,000 bytes.
  static void TrimAtStart(const std::string& path);

 private:
  std::string path_;
  std::mutex mu_;
};

}  // namespace sdk
