#include "platform/named_mutex.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "mwmutexXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    if (old_.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    }
    fs::remove_all(root_);
  }

  static NamedMutex Open(const std::string& name) {
    auto m = NamedMutex::Open(name);
    EXPECT_TRUE(m) << m.error();
    return std::move(*m);
  }
  static bool Held(const std::string& name) {
    auto held = NamedMutexHeld(name);
    EXPECT_TRUE(held) << held.error();
    return held.value_or(false);
  }

  std::string root_;
  std::string old_;
};

TEST_F(NamedMutexTest, OneHolderAtATimeInThePrivateFolder) {
  NamedMutex first = Open("ONE");
  ASSERT_EQ(first.TryLock(), true);
  const std::string folder = root_ + "/zavro-mutex";
  EXPECT_EQ(NamedMutexFolder(), folder);
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_regular_file(folder + "/ONE.lock"));

  NamedMutex second = Open("ONE");
  EXPECT_EQ(second.TryLock(), false);
  EXPECT_TRUE(Held("ONE"));
  EXPECT_FALSE(Held("OTHER"));
  // A probe of a name nobody opened makes no file.
  EXPECT_FALSE(fs::exists(folder + "/OTHER.lock"));

  first.Unlock();
  EXPECT_FALSE(Held("ONE"));
  EXPECT_EQ(second.TryLock(), true);
  {
    NamedMutex moved = std::move(second);
    EXPECT_TRUE(Held("ONE"));
  }
  EXPECT_FALSE(Held("ONE")) << "closing drops the lock";
}

TEST_F(NamedMutexTest, AHolderThatEndsReleasesIt) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto m = NamedMutex::Open("DEAD");
    char ok = m && m->TryLock().value_or(false) ? 1 : 0;
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 1);
  EXPECT_TRUE(Held("DEAD"));

  auto waited = std::async(std::launch::async, [] { return WaitNamedMutexReleased("DEAD"); });
  EXPECT_EQ(waited.wait_for(300ms), std::future_status::timeout);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get(), true);
  EXPECT_FALSE(Held("DEAD"));
}

TEST_F(NamedMutexTest, WaitingKeepsNothing) {
  EXPECT_EQ(WaitNamedMutexReleased("FREE"), false) << "no file: nobody holds it";
  NamedMutex free = Open("FREE");
  EXPECT_EQ(WaitNamedMutexReleased("FREE"), false);

  NamedMutex holder = Open("HELD");
  ASSERT_EQ(holder.TryLock(), true);
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    holder.Unlock();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitNamedMutexReleased("HELD"), true);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  release.join();
  NamedMutex next = Open("HELD");
  EXPECT_EQ(next.TryLock(), true) << "the waiter must not keep the mutex";
}

TEST_F(NamedMutexTest, NamesAreOnePathElement) {
  for (const char* name : {"", ".", "..", "a/b", "../x"}) {
    EXPECT_FALSE(NamedMutex::Open(name)) << name;
    EXPECT_FALSE(NamedMutexHeld(name)) << name;
    EXPECT_FALSE(WaitNamedMutexReleased(name)) << name;
  }
  EXPECT_FALSE(fs::exists(root_ + "/zavro-mutex")) << "a refused name makes nothing";
}

}  // namespace
}  // namespace platform
