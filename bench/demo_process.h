#pragma once
// Programs in processes of their own, for the benchmarks that time the installed service from
// outside: the demo folder as scripts/install-demo makes it, mwservice started from it with
// its standard error to a file, and the bare echo program. The demo's ports are fixed, so
// these benchmarks run in a network namespace of their own (scripts/netns-run).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/wsclient/ws_client.h"

extern char** environ;

namespace mw::bench {

// A program started with posix_spawn: standard error to a file, standard input and output
// pipes of the parent's when asked.
class Spawned {
 public:
  struct Options {
    std::string dir;  // the working folder, the parent's when empty
    std::string stderrFile = "/dev/null";
    bool pipes = false;  // standard input held open (its close ends it), output to ReadLine
  };
  static std::unique_ptr<Spawned> Start(const std::vector<std::string>& argv, const Options& o) {
    auto s = std::unique_ptr<Spawned>(new Spawned);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (o.pipes && pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (o.pipes && pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return nullptr;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (o.pipes) {
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
      posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, o.stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    if (!o.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.dir.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&s->pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (o.pipes) {
      close(in[0]);
      close(out[1]);
      s->in_ = in[1];
      s->out_ = out[0];
    }
    if (rc != 0) return nullptr;
    return s;
  }
  ~Spawned() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    Stop();
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  // A line of its standard output, without the newline; empty at its end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Its exit status as waitpid gives it.
  int Wait() {
    int status = -1;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t Pid() const { return pid_; }
  // SIGTERM, and the wait for its end.
  void Stop() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    Wait();
  }

 private:
  Spawned() = default;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

// A demo folder in a temporary folder of its own, removed with it; installed by the project's
// script from the build folder the benchmarks were built in (MW_BUILD_DIR, MW_SOURCE_DIR).
class DemoFolder {
 public:
  DemoFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mw-bench-demo-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    root_ = tmpl;
    std::string cmd = "bash '" MW_SOURCE_DIR "/scripts/install-demo' '" MW_BUILD_DIR "' '" + root_ +
                      "/demo' >'" + root_ + "/install.log' 2>&1";
    if (std::system(cmd.c_str()) == 0) dir_ = root_ + "/demo";
  }
  ~DemoFolder() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  DemoFolder(const DemoFolder&) = delete;
  DemoFolder& operator=(const DemoFolder&) = delete;

  // Empty when the install failed (its output is in Root()/install.log).
  const std::string& Dir() const { return dir_; }
  const std::string& Root() const { return root_; }
  std::string Service() const { return dir_ + "/mwservice"; }

  // The "/pmr3" and p11 method sets served beside the middleware's (as installed, only it).
  bool EnableSets() {
    return Edit("\"mw-service\": {\"port\": 18210}",
                "\"mw-service\": {\"port\": 18210, \"pmr3-enable\": true},\n"
                "  \"old-service\": {\"p11-service\": {\"enable\": true}}");
  }

  // The log to the console (as installed) or to the dated file in the folder's log/.
  bool SetLogOut(const std::string& out) {
    for (const char* from : {"\"logOut\": \"console\"", "\"logOut\": \"file\""}) {
      if (Edit(from, "\"logOut\": \"" + out + "\"")) return true;
    }
    return false;
  }

 private:
  // from replaced by to in wsConfig.json; false when it has no from.
  bool Edit(const std::string& from, const std::string& to) {
    const std::string path = dir_ + "/wsConfig.json";
    std::stringstream ss;
    ss << std::ifstream(path).rdbuf();
    std::string text = ss.str();
    auto at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    std::ofstream(path, std::ios::trunc) << text;
    return true;
  }

  std::string root_, dir_;
};

// The demo's websocket service, as its page reaches it.
inline constexpr uint16_t kDemoPort = 18210;
inline testing::wsclient::ClientOptions DemoPage() {
  testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  o.origin = "http://127.0.0.1:18200";
  return o;
}

// Connects as the demo page until the service upgrades, trying again 500 us after each
// refusal; none when it did not within the limit. Each refused attempt costs this thread
// tens of microseconds in the kernel: tried more often, it took a good part of the core that
// the starting service, spawned from this thread, often runs on, and slowed its start by a
// third.
inline std::unique_ptr<testing::wsclient::WsClient> ConnectWhenUp(
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    if (auto c = testing::wsclient::WsClient::Connect(kDemoPort, DemoPage())) return std::move(*c);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  } while (std::chrono::steady_clock::now() < end);
  return nullptr;
}

}  // namespace mw::bench
