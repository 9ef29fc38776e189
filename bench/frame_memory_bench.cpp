// Peak memory of the mw service for one big Digest frame, against the frame's size. The
// service runs in a child process of its own (the page's copies of the frame stay out of
// its figures), logging to a file as it does in use; for each frame size a new child starts,
// since the peak (VmHWM) only ever grows.
//
//   bench_frame_memory [MB ...]     (default: 64 250)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/service_child.h"
#include "testing/wsclient/ws_client.h"

namespace {

using namespace mw;
namespace fs = std::filesystem;

long long FolderBytes(const std::string& dir) {
  long long n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) n += static_cast<long long>(e.file_size());
  return n;
}

struct Figures {
  long long frame = 0, before = 0, peak = 0, logGrowth = 0;
  double seconds = 0;
  std::string error;
};

Figures Measure(size_t mb) {
  Figures f;
  std::string logDir = "/tmp/bench_frame_memory_" + std::to_string(getpid());
  {
    bench::ServiceChild child("frame_memory", logDir);
    const pid_t pid = child.Pid();
    if (!child.Port()) f.error = "child did not start";
    if (f.error.empty()) {
      // Made after the fork, so that none of its pages are the child's.
      std::string frame = "1|Digest|{\"data\":\"";
      frame.append(mb * 1000 * 1000, 'a');
      frame += "\"}";
      f.frame = static_cast<long long>(frame.size());
      testing::wsclient::ClientOptions o;
      o.path = "/middleware";
      auto c = testing::wsclient::WsClient::Connect(child.Port(), o);
      if (!c) {
        f.error = c.error().message;
      } else {
        // Let the child settle after the upgrade before its baseline is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        f.before = bench::StatusBytes(pid, "VmRSS");
        long long log0 = FolderBytes(logDir);
        auto t0 = std::chrono::steady_clock::now();
        auto r = (*c)->Call(frame, std::chrono::minutes(5));
        f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        f.peak = bench::StatusBytes(pid, "VmHWM");
        // The log line is written after the reply went out.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        f.logGrowth = FolderBytes(logDir) - log0;
        if (!r) {
          f.error = r.error().message;
        } else if (r->rfind("1|Digest|{\"ret\":0,", 0) != 0) {
          f.error = "reply " + r->substr(0, 200);
        }
      }
    }
  }
  std::error_code ec;
  fs::remove_all(logDir, ec);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {64, 250};
  std::printf("%12s %12s %12s %8s %12s %8s\n", "frame MB", "RSS+ MB", "peak MB", "x frame",
              "log+ bytes", "s");
  int rc = 0;
  for (size_t mb : sizes) {
    Figures f = Measure(mb);
    if (!f.error.empty()) {
      std::printf("%12zu  failed: %s\n", mb, f.error.c_str());
      rc = 1;
      continue;
    }
    double growth = static_cast<double>(f.peak - f.before);
    std::printf("%12.1f %12.1f %12.1f %8.2f %12lld %8.2f\n", f.frame / 1e6, growth / 1e6,
                f.peak / 1e6, growth / static_cast<double>(f.frame), f.logGrowth, f.seconds);
  }
  return rc;
}
