#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

std::string ErrnoText(int e) { return std::strerror(e); }

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Closes both ends of the pipes made for a start that did not happen.
struct Pipes {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int in[2] = {-1, -1};
  ~Pipes() {
    for (int* p : {out, err, in}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  }
};

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = sig == SIGKILL ? "killed" : sig == SIGTERM ? "terminated" : strsignal(sig);
    return std::string("signal: ") + (name ? name : std::to_string(sig).c_str());
  }
  return "unknown process status " + std::to_string(status);
}

}  // namespace

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false;
  bool quoted = false;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inArg) args.push_back(std::move(cur));
      cur.clear();
      inArg = false;
      ++i;
      continue;
    }
    inArg = true;
    if (c == '\\') {
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        cur.append(n / 2, '\\');
        if (n % 2) {
          cur.push_back('"');
          ++i;
        }
      } else {
        cur.append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        cur.push_back('"');
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    cur.push_back(c);
    ++i;
  }
  if (inArg) args.push_back(std::move(cur));
  return args;
}

namespace {

// What posix_spawn is given for a spec: the child's signal state, its standard streams (the
// pairs of a descriptor and the stream it becomes), folder, arguments and environment.
class SpawnArgs {
 public:
  SpawnArgs(const ProcessSpec& spec, std::initializer_list<std::pair<int, int>> streams)
      : program_(spec.program),
        argv_(spec.argv.empty() ? std::vector{spec.program} : spec.argv),
        cargv_(CStrings(argv_)) {
    posix_spawn_file_actions_init(&fa_);
    posix_spawnattr_init(&attr_);
    // The service may block or catch signals; the child starts with the defaults.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    for (auto [fd, stream] : streams) {
      if (fd >= 0) posix_spawn_file_actions_adddup2(&fa_, fd, stream);
    }
    if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa_, spec.dir.c_str());
    // Only the three standard streams go to the child: many of the service's descriptors
    // (Asio's sockets among them) are not close-on-exec, and a child that outlives the
    // service must not hold its listening ports.
    posix_spawn_file_actions_addclosefrom_np(&fa_, 3);
    if (spec.env) {
      env_ = *spec.env;
      cenv_ = CStrings(env_);
    }
    envp_ = spec.env ? cenv_.data() : environ;
  }
  ~SpawnArgs() {
    posix_spawn_file_actions_destroy(&fa_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnArgs(const SpawnArgs&) = delete;
  SpawnArgs& operator=(const SpawnArgs&) = delete;

  // posix_spawn's result, the child's id in *pid. Safe after a fork: it allocates nothing.
  int Spawn(pid_t* pid) {
    return program_.find('/') == std::string::npos
               ? posix_spawnp(pid, program_.c_str(), &fa_, &attr_, cargv_.data(), envp_)
               : posix_spawn(pid, program_.c_str(), &fa_, &attr_, cargv_.data(), envp_);
  }

 private:
  std::string program_;
  std::vector<std::string> argv_;
  std::vector<char*> cargv_;
  std::vector<std::string> env_;
  std::vector<char*> cenv_;
  char** envp_ = nullptr;
  posix_spawn_file_actions_t fa_;
  posix_spawnattr_t attr_;
};

}  // namespace

tl::expected<std::unique_ptr<Process>, std::string> Process::Start(ProcessSpec spec) {
  if (spec.program.empty()) return tl::unexpected(std::string("no program to start"));
  Pipes p;
  if (spec.stdoutSink && ::pipe2(p.out, O_CLOEXEC) != 0) return tl::unexpected(ErrnoText(errno));
  if (spec.stderrSink && ::pipe2(p.err, O_CLOEXEC) != 0) return tl::unexpected(ErrnoText(errno));
  if (spec.closeStdin && ::pipe2(p.in, O_CLOEXEC) != 0) return tl::unexpected(ErrnoText(errno));

  std::unique_ptr<Process> proc(new Process());
  if (::pipe2(proc->stopPipe_, O_CLOEXEC) != 0) return tl::unexpected(ErrnoText(errno));

  pid_t pid = -1;
  int rc = SpawnArgs(spec, {{p.out[1], 1}, {p.err[1], 2}, {p.in[0], 0}}).Spawn(&pid);
  if (rc != 0) return tl::unexpected(spec.program + ": " + ErrnoText(rc));
  proc->pid_ = pid;

  CloseFd(p.out[1]);
  CloseFd(p.err[1]);
  CloseFd(p.in[0]);
  CloseFd(p.in[1]);  // the child sees end of input
  if (p.out[0] >= 0) {
    proc->StartReader(p.out[0], std::move(spec.stdoutSink));
    p.out[0] = -1;
  }
  if (p.err[0] >= 0) {
    proc->StartReader(p.err[0], std::move(spec.stderrSink));
    p.err[0] = -1;
  }
  return proc;
}

tl::expected<pid_t, std::string> Process::StartDetached(const ProcessSpec& spec) {
  if (spec.program.empty()) return tl::unexpected(std::string("no program to start"));
  // Everything the intermediate child needs is made before the fork: after it, the child
  // only spawns, writes and ends.
  SpawnArgs args(spec, {});
  int result[2] = {-1, -1};
  if (::pipe2(result, O_CLOEXEC) != 0) return tl::unexpected(ErrnoText(errno));
  pid_t mid = ::fork();
  if (mid < 0) {
    int e = errno;
    CloseFd(result[0]);
    CloseFd(result[1]);
    return tl::unexpected(ErrnoText(e));
  }
  if (mid == 0) {
    pid_t pid = -1;
    int rc = args.Spawn(&pid);
    int msg[2] = {rc, static_cast<int>(pid)};
    ssize_t w = ::write(result[1], msg, sizeof msg);
    ::_exit(w == static_cast<ssize_t>(sizeof msg) ? 0 : 1);
  }
  CloseFd(result[1]);
  int msg[2] = {0, -1};
  ssize_t got = 0;
  do {
    got = ::read(result[0], msg, sizeof msg);
  } while (got < 0 && errno == EINTR);
  CloseFd(result[0]);
  int status = 0;
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof msg)) {
    return tl::unexpected(spec.program + ": the starter ended early");
  }
  if (msg[0] != 0) return tl::unexpected(spec.program + ": " + ErrnoText(msg[0]));
  return static_cast<pid_t>(msg[1]);
}

void Process::StartReader(int fd, OutputSink sink) {
  {
    std::lock_guard lk(readersMu_);
    ++readersRunning_;
  }
  readers_.emplace_back([this, fd, sink = std::move(sink)]() mutable {
    bool normal = false;
    char buf[8192];
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      if (!fds[0].revents) continue;
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      if (got == 0) {
        normal = true;
        break;
      }
      if (!sink.onData(std::string_view(buf, static_cast<size_t>(got)))) break;
    }
    ::close(fd);
    if (sink.onEnd) sink.onEnd(normal);
    std::lock_guard lk(readersMu_);
    --readersRunning_;
    readersCv_.notify_all();
  });
}

bool Process::Reap(bool block) {
  std::lock_guard lk(mu_);
  return ReapLocked(block);
}

bool Process::ReapLocked(bool block) {
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    reaped_ = true;
    status_ = status;
  } else if (r < 0) {
    // Reaped elsewhere (for example SIGCHLD ignored): nothing more to learn.
    reaped_ = true;
    status_ = 0;
  }
  return reaped_;
}

// Until it is reaped the pid stays the child's, so the check and the signal share the lock
// that every reap takes: a pid that another thread has just reaped is never signalled.
tl::expected<bool, std::string> Process::Signal(int sig) {
  std::lock_guard lk(mu_);
  if (ReapLocked(false)) return false;
  if (::kill(pid_, sig) != 0 && errno != ESRCH) return tl::unexpected(ErrnoText(errno));
  return true;
}

bool Process::Exited() { return Reap(false); }

std::optional<int> Process::ExitCode() {
  if (!Reap(false)) return std::nullopt;
  std::lock_guard lk(mu_);
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

tl::expected<void, std::string> Process::Wait(std::optional<std::chrono::milliseconds> limit) {
  using clock = std::chrono::steady_clock;
  auto deadline = limit ? clock::now() + *limit : clock::time_point::max();
  auto pause = std::chrono::milliseconds(1);
  while (!Reap(false)) {
    if (clock::now() >= deadline) return tl::unexpected(std::string("timeout"));
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  {
    // A grandchild may keep the pipes open; do not wait for it for long.
    std::unique_lock lk(readersMu_);
    readersCv_.wait_for(lk, std::chrono::seconds(2), [&] { return readersRunning_ == 0; });
  }
  std::lock_guard lk(mu_);
  if (WIFEXITED(status_) && WEXITSTATUS(status_) == 0) return {};
  return tl::unexpected(StatusText(status_));
}

tl::expected<void, std::string> Process::Kill() {
  auto sent = Signal(SIGKILL);
  if (!sent) return tl::unexpected(sent.error());
  if (*sent) Reap(true);
  return {};
}

tl::expected<void, std::string> Process::Terminate(std::chrono::milliseconds grace) {
  auto sent = Signal(SIGTERM);
  if (!sent) return tl::unexpected(sent.error());
  if (!*sent) return {};
  if (Wait(grace) || Exited()) return {};
  return Kill();
}

void Process::StopReaders(std::chrono::milliseconds grace) {
  {
    std::unique_lock lk(readersMu_);
    readersCv_.wait_for(lk, grace, [&] { return readersRunning_ == 0; });
  }
  if (stopPipe_[1] >= 0) {
    char c = 0;
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &c, 1);
  }
  for (auto& t : readers_) {
    if (t.joinable()) t.join();
  }
  CloseFd(stopPipe_[0]);
  CloseFd(stopPipe_[1]);
}

Process::~Process() {
  if (pid_ > 0) Kill();
  StopReaders(std::chrono::milliseconds(200));
}

}  // namespace platform
