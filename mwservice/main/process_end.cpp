#include "mwservice/main/process_end.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mwservice/common/log.h"
#include "mwservice/ws/log.h"

namespace mw::main {
namespace {

sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void LogError(const std::string& text) { ws::LogError{text}; }

}  // namespace

ProcessEnd::ProcessEnd() {
  sigset_t set = EndSignals();
  pthread_sigmask(SIG_BLOCK, &set, &oldMask_);
  signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (signalFd_ < 0) {
    // The signals then end the process as they would without us.
    LogError(std::string("signalfd: ") + std::strerror(errno));
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) LogError(std::string("eventfd: ") + std::strerror(errno));
}

ProcessEnd::~ProcessEnd() {
  Disarm();
  if (signalFd_ >= 0) {
    ::close(signalFd_);
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ProcessEnd::Request(int code) {
  {
    std::lock_guard lk(mu_);
    if (code_) return;
    code_ = code;
  }
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wakeFd_, &one, sizeof one);
  }
}

int ProcessEnd::Wait() {
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (code_) return *code_;
    }
    pollfd p[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // Without the eventfd a request is seen by polling.
    if (::poll(p, 2, wakeFd_ < 0 ? 100 : -1) < 0) {
      if (errno == EINTR) continue;
      LogError(std::string("poll: ") + std::strerror(errno));
      Request(1);
      continue;
    }
    if (p[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd_, &info, sizeof info) == sizeof info) {
        ws::LogInfo("Stop on signal", std::string(info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM"));
        Request(0);
      }
    }
    if (p[1].revents & POLLIN) {
      uint64_t n = 0;
      [[maybe_unused]] auto r = ::read(wakeFd_, &n, sizeof n);
    }
  }
}

void ProcessEnd::Arm(int code, std::chrono::milliseconds grace) {
  if (deadline_.joinable()) return;
  deadline_ = std::thread([this, code, grace] {
    std::unique_lock lk(mu_);
    if (cv_.wait_for(lk, grace, [&] { return disarmed_; })) return;
    lk.unlock();
    LogError("Stop did not finish within " + std::to_string(grace.count()) + "ms, exit now");
    ExitNow(code);
  });
}

void ProcessEnd::Disarm() {
  {
    std::lock_guard lk(mu_);
    disarmed_ = true;
  }
  cv_.notify_all();
  if (deadline_.joinable()) deadline_.join();
}

void ProcessEnd::ExitNow(int code) {
  log::CloseLogFile();
  _exit(code);
}

}  // namespace mw::main
