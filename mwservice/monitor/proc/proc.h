#pragma once
// Whether a program runs, and stopping it, by its image name: the file name of the program a
// process runs, compared exactly, with or without ".exe" (so "adb.exe" names "adb"), as
// platform/process_lookup.h finds it. Only the user's own processes are looked at or stopped.

#include <sys/types.h>

#include <functional>
#include <string>

#include "mwservice/common/error.h"

namespace mw::monitor::proc {

bool IsProcessExist(const std::string& imageName);

// Kills every process of the image with SIGKILL and polls, 20 times 200 ms apart, until none
// is left: true once they are gone, false without error when none ran, and the error
// "无法结束进程" + name when one is still there after the last poll.
Result<bool> StopProcess(const std::string& imageName);

// Replaces kill(2) in StopProcess (tests: a process that outlives it); none restores it.
void SetKillForTesting(std::function<int(pid_t, int)> kill);

}  // namespace mw::monitor::proc
