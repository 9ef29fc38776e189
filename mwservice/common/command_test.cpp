#include "mwservice/common/command.h"

#include <gtest/gtest.h>

#include <mutex>

#include "testing/support/log_capture.h"

namespace mw::common {
namespace {

using namespace std::chrono_literals;
using testing::support::LogCapture;

TEST(JoinEnv, AppliesEditsInOrder) {
  std::vector<std::string> env = {"PATH=/bin", "TEMP=/tmp", "PATH=/usr/bin", "PATHX=1", "B=2"};
  auto got = JoinEnv(env, {"+A=1", "-PATH", "TEMP=C:\\x", "NEW=1", "-MISSING", "bad", "C=1=2",
                           "-path", "B=", "+"});
  EXPECT_EQ(got,
            (std::vector<std::string>{"TEMP=C:\\x", "PATH=/usr/bin", "PATHX=1", "B=", "A=1", ""}));
  EXPECT_EQ(JoinEnv(env, {}), env);
  // "-PATH" must not take the entry of a longer name that begins the same way.
  EXPECT_EQ(JoinEnv({"PATHX=1", "PATH=2"}, {"-PATH"}), (std::vector<std::string>{"PATHX=1"}));
}

TEST(JoinEnv, StartsFromTheServiceEnvironment) {
  ::setenv("MW_JOINENV_TEST", "old", 1);
  auto env = JoinEnv({"MW_JOINENV_TEST=new"});
  EXPECT_NE(std::find(env.begin(), env.end(), "MW_JOINENV_TEST=new"), env.end());
  EXPECT_EQ(std::find(env.begin(), env.end(), "MW_JOINENV_TEST=old"), env.end());
  ::unsetenv("MW_JOINENV_TEST");
}

TEST(StartCommand, AttachedOutputGoesToTheLogLineByLine) {
  LogCapture log;
  CommandOptions opt;
  opt.Attach = true;
  opt.Name = "tool";
  auto p = StartCommand("/bin/sh", opt, {"-c", "echo one; echo two >&2; cat; printf last"});
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE((*p)->Wait(10s));  // cat reads end of input at once
  ASSERT_TRUE(log.WaitFor("stopped."));
  std::string text = log.Text();
  EXPECT_NE(text.find("common StartCommand /bin/sh -c echo one; echo two >&2; cat; printf last\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("common [task-tool]:  one\n"), std::string::npos) << text;
  EXPECT_NE(text.find("common [task-tool-stderr]:  two\n"), std::string::npos) << text;
  EXPECT_NE(text.find("common [task-tool]:  last\n"), std::string::npos) << text;
  EXPECT_NE(text.find("common [task-tool]:  stopped.\n"), std::string::npos) << text;
  EXPECT_LT(text.find("[task-tool]:  last"), text.find("[task-tool]:  stopped."));
  EXPECT_EQ(text.find("-stderr]:  stopped."), std::string::npos);
}

TEST(StartCommand, UnnamedTaskTags) {
  LogCapture log;
  CommandOptions opt;
  opt.Attach = true;
  auto p = StartCommand("/bin/sh", opt, {"-c", "echo out; echo err >&2"});
  ASSERT_TRUE(p);
  EXPECT_TRUE((*p)->Wait(10s));
  ASSERT_TRUE(log.WaitFor("stopped."));
  EXPECT_TRUE(log.Contains("common [subtask]:  out\n"));
  EXPECT_TRUE(log.Contains("common [subtask-stderr]:  err\n"));
  EXPECT_TRUE(log.Contains("common [subtask]:   stopped.\n"));
}

TEST(StartCommand, OptionsReachTheChild) {
  LogCapture log(/*debug=*/true);
  std::mutex mu;
  std::string out;
  CommandOptions opt;
  opt.Env = {"+MW_ADDED=a b", "-HOME"};
  opt.Dir = "/tmp";
  opt.HideWindow = true;
  // The command line is split into arguments, never handed to a shell.
  opt.CmdLine = R"(sh -c "echo \"$MW_ADDED|${HOME-none}|$(pwd)|$0\"" "x; echo injected")";
  opt.StdOut = [&](std::string_view s) -> Status {
    std::lock_guard lk(mu);
    out.append(s);
    return {};
  };
  auto p = StartCommand("/bin/sh", opt, {"ignored"});
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE((*p)->Wait(10s));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(out, "a b|none|/tmp|x; echo injected\n");
  }
  EXPECT_TRUE(log.Contains("common DEBUG StartCommand HideWindow = true"));
  EXPECT_TRUE(log.Contains("common DEBUG StartCommand Current Dir /tmp"));
  EXPECT_TRUE(log.Contains("common DEBUG StartCommand CmdLine = sh -c"));
  EXPECT_TRUE(log.Contains("common DEBUG JoinEnv add env MW_ADDED=a b"));
  EXPECT_TRUE(log.Contains("common DEBUG JoinEnv delete env HOME"));
}

TEST(StartCommand, FailureIsLoggedAndReturned) {
  LogCapture log;
  auto p = StartCommand("/no/such/tool", {}, {"a"});
  ASSERT_FALSE(p);
  EXPECT_TRUE(log.Contains("common [ERROR] StartCommand /no/such/tool:")) << log.Text();
}

TEST(LineSplitter, JoinsPiecesAndKeepsTheLastLine) {
  std::vector<std::string> lines;
  LineSplitter s([&](std::string_view l) { lines.emplace_back(l); });
  s.Feed("ab");
  s.Feed("c\n\nd\r\ne");
  s.Feed("f");
  s.Finish();
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "", "d\r", "ef"}));
}

}  // namespace
}  // namespace mw::common
