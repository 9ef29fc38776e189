#pragma once
// For the tests of the program: mwservice started from a temporary install tree
// (<tmp>/inst/bin/mwservice with its configuration beside it), its output collected, and
// curl as an independent HTTP client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/wsclient/ws_client.h"

namespace mw::main::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string MakeTempDir(const std::string& name) {
  std::string tmpl = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data());
}

inline void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True when something accepts TCP connections on 127.0.0.1:port.
inline bool PortOpen(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Holds 127.0.0.1:port for the test: bound, and listening when asked (but never answering).
class HeldPort {
 public:
  // A listening hold takes the port over the closed connections an earlier case left on it
  // (their TIME_WAIT), which still block a plain bind; a service of that case that is still
  // going away gets a few seconds to let the port go.
  HeldPort(uint16_t port, bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (listening) {
      int on = 1;
      ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) &&
           errno == EADDRINUSE && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ok_ = ok_ && (!listening || ::listen(fd_, 16) == 0);
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool Ok() const { return ok_; }
  // The next connection to a listening hold within the limit; -1 when none came. The caller
  // closes it.
  int Accept(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_;
  bool ok_ = false;
};

inline bool WaitPortOpen(uint16_t port, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (PortOpen(port)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A running (or ended) program with its standard output and error joined.
class Program {
 public:
  ~Program() {
    if (proc_ && !proc_->Exited()) proc_->Terminate(2s);
  }
  static std::unique_ptr<Program> Start(std::vector<std::string> argv, std::string dir = {},
                                        std::optional<std::vector<std::string>> env = {}) {
    auto p = std::unique_ptr<Program>(new Program);
    platform::ProcessSpec spec;
    spec.program = argv[0];
    spec.argv = std::move(argv);
    spec.dir = std::move(dir);
    spec.env = std::move(env);
    spec.closeStdin = true;
    auto sink = [raw = p.get()](std::string_view s) {
      std::lock_guard lk(raw->mu_);
      raw->out_ += s;
      return true;
    };
    spec.stdoutSink = {sink, nullptr};
    spec.stderrSink = {sink, nullptr};
    auto proc = platform::Process::Start(std::move(spec));
    if (!proc) {
      p->out_ = "start failed: " + proc.error();
      return p;
    }
    p->proc_ = std::move(*proc);
    return p;
  }
  std::string Output() {
    std::lock_guard lk(mu_);
    return out_;
  }
  bool WaitOutput(const std::string& text, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The exit code, -1 for a signal, or none when it is still running after the limit.
  std::optional<int> Wait(std::chrono::milliseconds limit = 20s) {
    if (!proc_) return std::nullopt;
    proc_->Wait(limit);
    return proc_->ExitCode();
  }
  pid_t Pid() const { return proc_ ? proc_->Pid() : -1; }
  void Terminate() {
    if (proc_) proc_->Terminate(2s);
  }

 private:
  Program() = default;
  // The output outlives the process's readers, which write it.
  std::mutex mu_;
  std::string out_;
  std::unique_ptr<platform::Process> proc_;
};

// The install tree: <root>/inst/bin holds the program, wsConfig.json and
// serverPoolsConfig.json.
class InstallTree {
 public:
  // binary: the program installed as mwservice.
  explicit InstallTree(const char* binary = MW_SERVICE_BINARY) : root_(MakeTempDir("mwservice")) {
    fs::create_directories(Bin());
    std::error_code ec;
    fs::create_hard_link(binary, Exe(), ec);
    if (ec) fs::copy_file(binary, Exe());
  }
  ~InstallTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Root() const { return root_; }
  std::string Bin() const { return root_ + "/inst/bin"; }
  std::string Exe() const { return Bin() + "/mwservice"; }
  void Write(const std::string& name, const std::string& text) {
    WriteFile(Bin() + "/" + name, text);
  }
  void Config(const std::string& wsConfig, bool pools = true) {
    Write("wsConfig.json", wsConfig);
    if (pools) Write("serverPoolsConfig.json", R"({"pools":[]})");
  }
  std::unique_ptr<Program> Start(std::vector<std::string> args = {},
                                 std::optional<std::vector<std::string>> env = {}) {
    args.insert(args.begin(), Exe());
    return Program::Start(std::move(args), Bin(), std::move(env));
  }

 private:
  std::string root_;
};

#ifdef DIALOGDRIVER_LAUNCHER
// The real dialog host for the tree's service: the test driver's launcher stands where the
// service looks for the host and runs the real one with the steps (a JSON array); what the
// driver reports goes to DriverOut(tree), the dialog folder under <root>/run. The
// environment to start the service with.
inline std::string DriverOut(const InstallTree& tree) { return tree.Root() + "/driver.jsonl"; }
inline std::vector<std::string> RealHostEnv(const InstallTree& tree, const std::string& steps) {
  fs::create_directories(tree.Bin() + "/ui");
  fs::copy_file(DIALOGDRIVER_LAUNCHER, tree.Bin() + "/ui/dialoghost");
  fs::create_directories(tree.Root() + "/run");
  WriteFile(tree.Root() + "/steps.json", steps);
  auto env = platform::CurrentEnvironment();
  env.push_back("DIALOGDRIVER_SCRIPT=" + tree.Root() + "/steps.json");
  env.push_back("DIALOGDRIVER_OUT=" + DriverOut(tree));
  env.push_back("XDG_RUNTIME_DIR=" + tree.Root() + "/run");
  return env;
}
#endif

// The soft key's driver in the tree's skf folder, as a vendor's driver lies there, with the
// demo key (softskf-admin demo) in a store of the tree.
inline void InstallDemoKey(InstallTree& tree) {
  const std::string skf = tree.Bin() + "/skf/softskf";
  fs::create_directories(skf);
  fs::copy_file(SOFTSKF_LIB, skf + "/libsoftskf.so");
  WriteFile(skf + "/softskf.conf", "store = " + tree.Root() + "/store\n");
  WriteFile(skf + "/skf.json",
            R"({"path":"libsoftskf.so","deviceName":"SoftSKF","name":"softskf","debug":false})");
  auto admin = Program::Start({SOFTSKF_ADMIN, "--store", tree.Root() + "/store", "demo", "DEMO",
                               "--ca", tree.Root() + "/ca"});
  ASSERT_EQ(admin->Wait(60s), 0) << admin->Output();
}

// softskf-admin with the arguments on the store of the tree's soft key; a failure fails the test.
inline void SoftKeyAdmin(const InstallTree& tree, std::vector<std::string> args) {
  args.insert(args.begin(), {SOFTSKF_ADMIN, "--store", tree.Root() + "/store"});
  auto admin = Program::Start(args);
  ASSERT_EQ(admin->Wait(60s), 0) << admin->Output();
}

// The mw service's answer to GetDevices once it lists the key `name` (the drivers load in
// the background), or its last answer after 20 s.
inline std::string DevicesWithKey(mw::testing::wsclient::WsClient& c, const std::string& name) {
  std::string devices;
  for (int i = 0; i < 200 && devices.find("-" + name + "\"") == std::string::npos; ++i) {
    if (i) std::this_thread::sleep_for(100ms);
    auto r = c.Call("1|GetDevices|");
    // The key's arrival may come as an event frame first: the reply follows it.
    while (r && r->rfind("2|", 0) == 0) r = c.ReadText();
    if (!r) return "GetDevices: " + r.error().message;
    devices = *r;
  }
  return devices;
}

struct CurlResult {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;
};

// curl with the extra arguments; the body goes through a file, so binary bodies survive.
inline CurlResult Curl(const std::string& url, std::vector<std::string> extra = {}) {
  std::string dir = MakeTempDir("curl");
  std::vector<std::string> argv = {"curl", "-s",       "--max-time", "60",
                                   "-D",   dir + "/h", "-w",         "%{http_code}"};
  // The caller may send the body elsewhere (-o /dev/null for large ones).
  if (std::find(extra.begin(), extra.end(), "-o") == extra.end()) {
    argv.insert(argv.end(), {"-o", dir + "/b"});
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  auto p = Program::Start(argv);
  p->Wait(90s);
  CurlResult r;
  r.status = std::atoi(p->Output().c_str());
  std::istringstream hs(ReadFile(dir + "/h"));
  std::string line;
  while (std::getline(hs, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos || line.rfind("HTTP/", 0) == 0) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers[name] = value;
  }
  r.body = ReadFile(dir + "/b");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return r;
}

}  // namespace mw::main::testing
