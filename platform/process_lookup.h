#pragma once
// Processes by image name: the file name of the program a process runs, compared exactly,
// with or without ".exe" (so "adb.exe" names "adb"). Only the user's own processes are
// looked at, and never the calling one.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The matching processes, in ascending process id.
std::vector<pid_t> FindProcessesByImage(const std::string& imageName);

// Waits until the process (a child or not) has ended; with a limit, false when it passes
// first.
bool WaitForProcessEnd(pid_t pid, std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace platform
