#pragma once
// The mw service loop in a child process of its own, for benchmarks that measure the
// service's memory: the page's and the peers' pages stay out of its figures.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "mwservice/common/log.h"
#include "mwservice/ws/handler/method_tables.h"
#include "mwservice/ws/handler/mwapi/methods.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/service/service.h"

namespace mw::bench {

// A field of /proc/<pid>/status in bytes ("VmHWM", "VmRSS").
inline long long StatusBytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1) * 1024;
  }
  return -1;
}

// Forked at construction, logging to logDir as it does in use; stopped and waited for by
// Stop or the destructor. Port is 0 when it did not start.
class ServiceChild {
 public:
  ServiceChild(const std::string& logName, const std::string& logDir) {
    int portPipe[2], stopPipe[2];
    if (pipe(portPipe) != 0) return;
    if (pipe(stopPipe) != 0) {
      close(portPipe[0]);
      close(portPipe[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(portPipe[0]);
      close(stopPipe[1]);
      Serve(portPipe[1], stopPipe[0], logName, logDir);
    }
    close(portPipe[1]);
    close(stopPipe[0]);
    stop_ = stopPipe[1];
    if (pid_ < 0 || read(portPipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    close(portPipe[0]);
  }
  ~ServiceChild() { Stop(); }
  ServiceChild(const ServiceChild&) = delete;
  ServiceChild& operator=(const ServiceChild&) = delete;

  uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  void Stop() {
    if (stop_ >= 0) close(stop_);
    stop_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // The child: the mw service loop on a free loopback port, until the parent closes stopPipe.
  [[noreturn]] static void Serve(int portPipe, int stopPipe, const std::string& logName,
                                 const std::string& logDir) {
    log::SetLog("", logName, logDir);
    if (auto st = ws::handler::mwapi::RegisterMethods(ws::handler::Tables().mw); !st) _exit(2);
    ws::service::ServiceSpec spec = ws::service::Service(ws::service::ServiceId::Mw);
    spec.checkDevice = false;
    {
      ws::IoPool pool(2);
      ws::service::ConnectionThreads threads(ws::handler::mwapi::NewEnvironment());
      auto server = ws::WsServer::Listen(pool, {}, {ws::service::MakeRoute(spec, threads)});
      if (!server) _exit(3);
      std::thread serve([&] { (void)(*server)->Serve(); });
      uint16_t port = (*server)->Port();
      if (write(portPipe, &port, sizeof port) != sizeof port) _exit(4);
      char c;
      while (read(stopPipe, &c, 1) > 0) {
      }
      (*server)->Stop();
      serve.join();
      threads.CloseAll();
      pool.Stop();
    }
    log::CloseLogFile();
    _exit(0);
  }

  pid_t pid_ = -1;
  int stop_ = -1;
  uint16_t port_ = 0;
};

}  // namespace mw::bench
