#pragma once
// The runner of the adb tool: forwards local TCP ports to the terminal, maps a terminal port
// back to the PC, lists both, sets the terminal's clock and starts activities. The tool is
// looked for below the program's folder, then on PATH. Children started without waiting are
// kept here and reaped as later ones start; the orderly stop ends those still running.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"

namespace mw::pmr3::connect::channal::adb {

struct ForwardMap {
  int32_t LocalPort = 0;
  int32_t RemotePort = 0;
  bool operator==(const ForwardMap&) const = default;
};

struct ReverseMap {
  int32_t RemotePort = 0;
  int32_t LocalPort = 0;
  bool operator==(const ReverseMap&) const = default;
};

// How long StartAdbAndWait lets the tool run before it ends it.
inline constexpr std::chrono::seconds kAdbWaitLimit{60};

// Starts adb with the arguments; returns once it has started.
Status StartAdb(const std::vector<std::string>& args);
// Runs adb to its end and answers its standard output; a failed start, an exit status other
// than 0 or a run past limit is an error.
Result<std::string> StartAdbAndWait(const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit = kAdbWaitLimit);

Status StartAdbForward(int32_t localPort, int32_t remotePort);
Status AddReverse(int32_t remotePort, int32_t localPort);
// "shell date -s YYYYMMDD.hhmmss", the time written in the machine's local time.
Status SetTime(std::chrono::system_clock::time_point t);
Result<std::vector<ForwardMap>> ListForward();
Result<std::vector<ReverseMap>> ListReverse();
// Adds the forward unless the list shows it already; a failed list leads to the add.
Status AdbAddForwardIfNotExist(int32_t localPort, int32_t remotePort);

// The rows of a list's output: lines of exactly three pieces whose second and third pieces
// are "tcp:<port>"; the ports in the order they stand.
std::vector<std::pair<int32_t, int32_t>> ParsePortList(std::string_view output);

// The path adb is started by: the first of ../seal/ZavroSeal/adb/adb, adb/adb and
// pmr3/adb/adb below the program's folder that exists, else "adb" (looked up on PATH). found
// is false for the latter.
struct AdbPath {
  std::string path;
  bool found = false;
};
Result<AdbPath> FindAdb();

// Ends the adb children still running that this process started (the adb restart); later
// starts go on as before.
void KillAdbChildren();
// Ends the adb children still running (the orderly stop) and makes later starts fail.
void StopAdbChildren();
// adb children started without waiting that have not been reaped yet.
size_t AdbChildrenRunning();
// Lets a test start children again after StopAdbChildren.
void ResetAdbForTesting();

}  // namespace mw::pmr3::connect::channal::adb
