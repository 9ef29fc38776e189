// The built guardian run as a child process from a folder of its own, with the fake service
// (testing/fakep11service) beside it and XDG_RUNTIME_DIR inside the folder, so that parallel
// tests keep their own mutexes.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "guardian/guardian.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "testing/support/eventually.h"
#include "testing/support/test_env.h"

namespace klws {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mw::testing::support::Eventually;

struct Start {
  long long ms;
  std::string what;
};

class GuardianTest : public ::testing::Test {
 protected:
  GuardianTest()
      : dir_(mw::testing::support::MakeTestDir("guardian")),
        run_(dir_ + "/run"),
        bin_(dir_ + "/bin"),
        service_(bin_ + "/" + kServiceFile),
        starts_(dir_ + "/starts"),
        runtime_("XDG_RUNTIME_DIR", run_) {
    fs::create_directories(bin_);
    fs::create_directory(run_);
    fs::permissions(run_, fs::perms::owner_all);
  }

  void CopyProgram(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
  }
  void PutService() { CopyProgram(FAKE_P11_SERVICE, service_); }

  // The guardian (a copy of the given build in bin/) with the fake's script.
  std::unique_ptr<platform::Process> StartGuardian(const std::string& script,
                                                   const char* build = GUARDIAN_BINARY,
                                                   const std::string& name = "KLWSGuardian") {
    const std::string copy = bin_ + "/" + name;
    if (!fs::exists(copy)) CopyProgram(build, copy);
    platform::ProcessSpec spec;
    spec.program = copy;
    spec.env = platform::CurrentEnvironment();
    spec.env->push_back("FAKE_P11_SCRIPT=" + script);
    spec.env->push_back("FAKE_P11_STARTS=" + starts_);
    spec.closeStdin = true;
    auto proc = platform::Process::Start(std::move(spec));
    EXPECT_TRUE(proc) << proc.error();
    return proc ? std::move(*proc) : nullptr;
  }
  std::unique_ptr<platform::Process> StartShortGuardian(const std::string& script) {
    return StartGuardian(script, GUARDIAN_SHORT_BINARY, "KLWSGuardian_short");
  }

  // The exit code once the guardian has ended within the limit.
  static std::optional<int> ExitCode(platform::Process& g, std::chrono::milliseconds limit) {
    (void)g.Wait(limit);
    return g.ExitCode();
  }

  std::vector<Start> Starts() {
    std::vector<Start> out;
    std::ifstream in(starts_);
    Start s;
    while (in >> s.ms >> s.what) out.push_back(s);
    return out;
  }
  bool WaitStarts(size_t n, std::chrono::milliseconds limit = 20s) {
    return Eventually([&] { return Starts().size() >= n; }, limit);
  }
  static long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static platform::NamedMutex OpenMutex(const char* name) {
    auto m = platform::NamedMutex::Open(name);
    EXPECT_TRUE(m) << m.error();
    return std::move(*m);
  }

  std::string dir_, run_, bin_, service_, starts_;
  mw::testing::support::ScopedEnv runtime_;
};

TEST_F(GuardianTest, ASecondGuardianEndsAtOnceAndStartsNothing) {
  PutService();
  auto first = StartGuardian("run:4000");
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitStarts(1));

  auto second = StartGuardian("run:4000");
  ASSERT_TRUE(second);
  EXPECT_EQ(ExitCode(*second, 3s), 0);
  EXPECT_EQ(Starts().size(), 1u);

  fs::remove(service_);
  EXPECT_EQ(ExitCode(*first, 15s), 0);
  EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(GuardianTest, EndsWhenTheServiceIsMissingOrCannotRun) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    int exitCode;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, 255},
      {"not executable",
       [](const std::string& p) {
         fs::copy_file(FAKE_P11_SERVICE, p);
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
       },
       0},
      {"not a program",
       [](const std::string& p) {
         std::ofstream(p) << "not a program\n";
         fs::permissions(p, fs::perms::owner_all);
       },
       0},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(service_);
    c.make(service_);
    auto g = StartGuardian("run:0");
    ASSERT_TRUE(g);
    EXPECT_EQ(ExitCode(*g, 10s), c.exitCode);
    EXPECT_TRUE(Starts().empty());
  }
}

TEST_F(GuardianTest, FiveQuickExitsASecondApartThenTheEnd) {
  PutService();
  auto g = StartGuardian("run:0");
  ASSERT_TRUE(g);
  EXPECT_EQ(ExitCode(*g, 30s), 0);
  auto starts = Starts();
  ASSERT_EQ(starts.size(), 5u);
  for (size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GE(starts[i].ms - starts[i - 1].ms, 1000) << "start " << i;
  }
}

TEST_F(GuardianTest, ARunningServiceIsLeftAloneUntilItEnds) {
  PutService();
  auto running = OpenMutex(kServiceMutex);
  ASSERT_EQ(running.TryLock(), true);
  auto g = StartGuardian("run:0");
  ASSERT_TRUE(g);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(Starts().empty());
  EXPECT_FALSE(g->Exited());

  const long long released = NowMs();
  running.Unlock();
  ASSERT_TRUE(WaitStarts(1));
  EXPECT_GE(Starts()[0].ms, released);
  fs::remove(service_);
  EXPECT_EQ(ExitCode(*g, 15s), 0);
  EXPECT_EQ(Starts().size(), 1u);
}

// The short build: a good run is 2000 ms, the pause 100 ms, five quick exits end it.
TEST_F(GuardianTest, LongRunsAreRestartedUntilTheServiceIsRemoved) {
  PutService();
  auto g = StartShortGuardian("run:2500");
  ASSERT_TRUE(g);
  ASSERT_TRUE(WaitStarts(3, 30s));
  fs::remove(service_);
  EXPECT_EQ(ExitCode(*g, 15s), 0);
  EXPECT_EQ(Starts().size(), 3u);
}

TEST_F(GuardianTest, AGoodRunStartsTheCountAgain) {
  PutService();
  auto g = StartShortGuardian("run:0,run:0,run:0,run:0,run:2500,run:0");
  ASSERT_TRUE(g);
  EXPECT_EQ(ExitCode(*g, 60s), 0);
  EXPECT_EQ(Starts().size(), 10u) << "four quick exits, a good run, then five quick exits";
}

TEST_F(GuardianTest, ACopyThatGivesWayIsNotCounted) {
  PutService();
  auto g = StartShortGuardian("run:2500,hold:0,hold:1000,hold:0");
  ASSERT_TRUE(g);
  ASSERT_TRUE(WaitStarts(1));
  // Another copy starts running while the first one does.
  auto other = OpenMutex(kServiceMutex);
  ASSERT_EQ(other.TryLock(), true);
  ASSERT_TRUE(WaitStarts(2));
  EXPECT_EQ(Starts()[1].what, "yield");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Starts().size(), 2u) << "the guardian waits for the other copy";
  EXPECT_FALSE(g->Exited());

  other.Unlock();
  ASSERT_TRUE(WaitStarts(3));
  EXPECT_EQ(Starts()[2].what, "hold");
  auto held = platform::NamedMutexHeld(kServiceMutex);
  EXPECT_EQ(held.value_or(false), true)
      << "the new copy holds the mutex " << (held ? "" : held.error());

  EXPECT_EQ(ExitCode(*g, 30s), 0);
  auto starts = Starts();
  // The copy that gave way is not one of the five quick exits.
  ASSERT_EQ(starts.size(), 7u);
  for (size_t i = 2; i < starts.size(); ++i) EXPECT_EQ(starts[i].what, "hold") << i;
}

}  // namespace
}  // namespace klws
