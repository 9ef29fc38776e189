#pragma once
// The module's log file. It never fails an operation: when the file cannot be opened, lines
// are dropped. Each line goes out in one write, so the lines of processes sharing the file do
// not mix.

#include <string>

namespace p11::front {

class ModuleLog {
 public:
  ModuleLog() = default;
  ~ModuleLog();
  ModuleLog(const ModuleLog&) = delete;
  ModuleLog& operator=(const ModuleLog&) = delete;

  // Opens (or creates, 0600 in a 0700 folder) the file for appending; closes the one before.
  void Open(const std::string& path);
  void Close();
  bool open() const { return fd_ >= 0; }

  // The header of a load: "[<program> <local time>] ".
  void WriteHeader();
  // One message (at most 1024 bytes) and a line end.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  int fd_ = -1;
};

}  // namespace p11::front
