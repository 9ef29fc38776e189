#include "platform/process.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace platform {
namespace {

using namespace std::chrono_literals;

ProcessSpec Sh(const std::string& script) {
  ProcessSpec s;
  s.program = "/bin/sh";
  s.argv = {"sh", "-c", script};
  return s;
}

struct Collected {
  std::mutex mu;
  std::string text;
  int ends = 0;
  bool normal = false;
  OutputSink Sink() {
    return {[this](std::string_view d) {
              std::lock_guard lk(mu);
              text.append(d);
              return true;
            },
            [this](bool ok) {
              std::lock_guard lk(mu);
              ++ends;
              normal = ok;
            }};
  }
};

ProcessSpec Prog(const std::string& program) {
  ProcessSpec s;
  s.program = program;
  return s;
}

TEST(SplitCommandLine, FollowsWindowsQuoting) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {R"(prog "two words" x)", {"prog", "two words", "x"}},
      {R"(a\\b "c\"d" e\\\"f)", {R"(a\\b)", R"(c"d)", R"(e\"f)"}},
      {R"("a""b" "")", {R"(a"b)", ""}},
      {R"(x "; rm -rf /")", {"x", "; rm -rf /"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(Process, ReportsExitStatusAndOutput) {
  Collected out, err;
  auto spec = Sh("printf 'a\\nb'; echo oops >&2; exit 3");
  spec.stdoutSink = out.Sink();
  spec.stderrSink = err.Sink();
  auto p = Process::Start(spec);
  ASSERT_TRUE(p) << p.error();
  auto w = (*p)->Wait(10s);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "exit status 3");
  EXPECT_EQ((*p)->ExitCode(), 3);
  std::lock_guard lk(out.mu);
  EXPECT_EQ(out.text, "a\nb");
  EXPECT_EQ(out.ends, 1);
  EXPECT_TRUE(out.normal);
  EXPECT_EQ(err.text, "oops\n");
}

TEST(Process, EnvironmentDirectoryAndClosedInput) {
  Collected out;
  auto spec = Sh("echo \"$ONLY:$HOME\"; pwd; cat; echo done");
  spec.env = std::vector<std::string>{"ONLY=1"};
  spec.dir = "/tmp";
  spec.closeStdin = true;  // cat ends at once instead of waiting for input
  spec.stdoutSink = out.Sink();
  auto p = Process::Start(spec);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE((*p)->Wait(10s));
  std::lock_guard lk(out.mu);
  EXPECT_EQ(out.text, "1:\n/tmp\ndone\n");
}

TEST(Process, WaitTimesOutAndKillEndsTheChild) {
  auto p = Process::Start(Sh("exec sleep 30"));
  ASSERT_TRUE(p) << p.error();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ((*p)->Wait(100ms).error(), "timeout");
  EXPECT_FALSE((*p)->Exited());
  EXPECT_TRUE((*p)->Kill());
  EXPECT_TRUE((*p)->Exited());
  EXPECT_EQ((*p)->Wait().error(), "signal: killed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  auto q = Process::Start(Sh("trap '' TERM; while :; do sleep 0.05; done"));
  ASSERT_TRUE(q);
  std::this_thread::sleep_for(100ms);  // let the shell set its trap
  EXPECT_TRUE((*q)->Terminate(200ms));
  EXPECT_EQ((*q)->Wait().error(), "signal: killed");
}

TEST(Process, GrandchildHoldingTheOutputDoesNotHangTheOwner) {
  Collected out;
  auto spec = Sh("sleep 3 2>/dev/null & echo started");
  spec.stdoutSink = out.Sink();
  auto start = std::chrono::steady_clock::now();
  {
    auto p = Process::Start(spec);
    ASSERT_TRUE(p);
    EXPECT_TRUE((*p)->Wait(10s));
  }  // the reader is stopped although the pipe is still open
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  std::lock_guard lk(out.mu);
  EXPECT_EQ(out.text, "started\n");
  EXPECT_EQ(out.ends, 1);
  EXPECT_FALSE(out.normal);
}

TEST(Process, StartFailuresAndPathSearch) {
  auto missing = Process::Start(Prog("/no/such/program"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("/no/such/program"), std::string::npos);
  EXPECT_FALSE(Process::Start(Prog("no-such-program-xyz")));

  auto viaPath = Process::Start(Prog("true"));
  ASSERT_TRUE(viaPath) << viaPath.error();
  EXPECT_TRUE((*viaPath)->Wait(10s));
}

TEST(Process, TheChildGetsOnlyTheStandardStreams) {
  // A socket as the service's sockets are made: not close-on-exec.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  ASSERT_EQ(::dup2(sock, 57), 57);
  Collected out;
  auto spec = Sh("for fd in 0 1 2 57; do [ -e /proc/self/fd/$fd ] && echo $fd; done; true");
  spec.stdoutSink = out.Sink();
  auto p = Process::Start(spec);
  ::close(57);
  ::close(sock);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE((*p)->Wait(10s));
  std::lock_guard lk(out.mu);
  EXPECT_EQ(out.text, "0\n1\n2\n");
}

TEST(Process, KillAfterTheChildWasReapedSignalsNothing) {
  auto p = Process::Start(Sh("exit 4"));
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->Wait(10s).error(), "exit status 4");
  // The pid may belong to another process by now.
  EXPECT_TRUE((*p)->Kill());
  EXPECT_TRUE((*p)->Terminate(10ms));
  EXPECT_EQ((*p)->ExitCode(), 4);
}

TEST(Process, DestroyingARunningChildEndsIt) {
  pid_t pid;
  {
    auto p = Process::Start(Sh("exec sleep 30"));
    ASSERT_TRUE(p);
    pid = (*p)->Pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
}

}  // namespace
}  // namespace platform
