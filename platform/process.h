#pragma once
// Child processes: started with posix_spawn from an argument vector (never through a shell),
// with an optional environment and working folder, their output handed to callbacks by
// reader threads, waited for and ended with time-outs.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

// Receives a piece of a child's output; false stops the reading of that stream.
using OutputChunk = std::function<bool(std::string_view)>;
// Called once when a stream's reading ends; true when the stream ended normally.
using OutputEnd = std::function<void(bool)>;

struct OutputSink {
  OutputChunk onData;
  OutputEnd onEnd;
  explicit operator bool() const { return static_cast<bool>(onData); }
};

struct ProcessSpec {
  // The program to run: with a "/" a path, otherwise looked up in PATH.
  std::string program;
  // The child's argument vector, argv[0] included; empty means {program}.
  std::vector<std::string> argv;
  // The child's whole environment ("NAME=value"); none: the parent's.
  std::optional<std::vector<std::string>> env;
  // The child's working folder; empty: the parent's.
  std::string dir;
  // With a sink, the stream goes through a pipe to a reader thread; without, it is inherited.
  OutputSink stdoutSink;
  OutputSink stderrSink;
  // The child reads end of input at once instead of inheriting the parent's input.
  bool closeStdin = false;
};

class Process {
 public:
  ~Process();  // ends a child still running and stops the readers
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  static tl::expected<std::unique_ptr<Process>, std::string> Start(ProcessSpec spec);

  // Starts a program that is not waited for and outlives the caller: an intermediate child
  // starts it and ends at once, so the program is reaped by the system's reaper instead of
  // staying a zombie of the caller. Sinks and closeStdin are not used. The program's id.
  static tl::expected<pid_t, std::string> StartDetached(const ProcessSpec& spec);

  pid_t Pid() const { return pid_; }

  // Waits for the child's end; with a limit, "timeout" when it passes first. Success is exit
  // code 0; other ends are errors ("exit status 3", "signal: killed"). The output readers
  // are given a moment to hand on the last lines before it returns.
  tl::expected<void, std::string> Wait(
      std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // True once the child has ended (reaps it when it has).
  bool Exited();
  // The exit code once ended (-1 for a signal), or none.
  std::optional<int> ExitCode();

  // SIGKILL and waits for the end.
  tl::expected<void, std::string> Kill();
  // SIGTERM, then SIGKILL when the child is still there after the grace time.
  tl::expected<void, std::string> Terminate(std::chrono::milliseconds grace);

 private:
  Process() = default;
  bool Reap(bool block);
  bool ReapLocked(bool block);
  // Sends sig unless the child is reaped already; true when it was sent.
  tl::expected<bool, std::string> Signal(int sig);
  void StartReader(int fd, OutputSink sink);
  void StopReaders(std::chrono::milliseconds grace);

  pid_t pid_ = -1;
  std::mutex mu_;
  bool reaped_ = false;
  int status_ = 0;

  int stopPipe_[2] = {-1, -1};  // wakes readers that must stop before their stream ends
  std::mutex readersMu_;
  std::condition_variable readersCv_;
  int readersRunning_ = 0;
  std::vector<std::thread> readers_;
};

// Splits a Windows-style command line into arguments (blanks separate, double quotes group,
// backslashes escape quotes) so that a given line never reaches a shell.
std::vector<std::string> SplitCommandLine(std::string_view line);

// The current environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();

}  // namespace platform
