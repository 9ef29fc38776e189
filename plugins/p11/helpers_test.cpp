// The P11 plug-in's own helpers: texts, dates, lists, packets, and starting and ending
// programs and the machine's address, on real processes and the machine's interfaces.
#include "plugins/p11/helpers.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/process.h"
#include "plugins/p11/p11_control.h"
#include "plugins/p11/text.h"
#include "testing/p11control/p11control.h"
#include "testing/support/eventually.h"
#include "testing/support/temp_dirs.h"

namespace plugins::p11 {
namespace {

namespace fs = std::filesystem;

TEST(Text, GbkInsideUtf8AndUtf16Outside) {
  EXPECT_EQ(Utf8ToAnsi("中文 abc"), "\xD6\xD0\xCE\xC4 abc");
  EXPECT_EQ(Utf8ToAnsi("snow ☃"), "snow ?");  // what GBK lacks
  EXPECT_EQ(AnsiToUtf8("\xD6\xD0\xCE\xC4"), "中文");
  EXPECT_EQ(AnsiToBstr("\xD6\xD0\xCE\xC4!"), u"中文!");
  EXPECT_EQ(BstrToAnsi(u"中文"), "\xD6\xD0\xCE\xC4");
  // Messages go by way of GBK and lose what it lacks, though they end in UTF-8.
  EXPECT_EQ(BstrToUtf8(u"组件初始化错误"), "组件初始化错误");
  EXPECT_EQ(BstrToUtf8(u"a☃b"), "a?b");
}

TEST(FormatCertDate, MonthNameAndUnpaddedNumbers) {
  struct Case {
    double date;
    const char* text;
  } cases[] = {
      {45356 + 29229 / 86400.0, "March, 5,2024 8:7:9"},
      {45356.5, "March, 5,2024 12:0:0"},
      {45351, "February, 29,2024 0:0:0"},
      {0, "December, 30,1899 0:0:0"},
      {-1.25, "December, 29,1899 6:0:0"},  // the time counts forward on days before 1900
      {45356 + 86399.7 / 86400, "March, 6,2024 0:0:0"},  // rounded to the second
      {-657434, "January, 1,100 0:0:0"},
      {2958465, "December, 31,9999 0:0:0"},
      {2958465.999999999, ""},
      {2958466, ""},
      {-657435, ""},
      {std::nan(""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatCertDate(c.date), c.text) << c.date;
}

TEST(SplitList, RunsOfDelimitersCountAsOne) {
  EXPECT_EQ(SplitList("a;b;;c;", ";"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitList(";;a", ";"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(SplitList("a,b;c", ";,"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitList("", ";").empty());
  EXPECT_TRUE(SplitList(";;", ";").empty());
}

TEST(JoinPackets, EachPieceDecodedByItselfSkippingForeignBytes) {
  EXPECT_EQ(JoinPackets({"QUJD", "REVG", "R0hJ"}), "ABCDEFGHI");
  // Line breaks, missing padding and stray bytes change nothing.
  EXPECT_EQ(JoinPackets({"QUJD\r\nRA", "RUY="}), "ABCDEF");
  EXPECT_EQ(JoinPackets({"Q U\tJ-D", "RA=="}), "ABCD");
  // A piece that ends inside a group: its last characters give what they can.
  EXPECT_EQ(JoinPackets({"QUJ", "DREVG"}), std::string("AB") + "\x0D\x11\x15");
  EXPECT_EQ(JoinPackets({"", "", ""}), std::nullopt);
  EXPECT_EQ(JoinPackets({}), std::nullopt);
  EXPECT_EQ(JoinPackets({"===", "\n"}), "");
}

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mw::testing::support::MakeTempDir(::testing::TempDir(), "p11prog-");
    ASSERT_FALSE(dir_.empty());
  }
  // A program that writes its arguments, one to a line, to `out`, then waits for `release`.
  std::string ArgsProgram() {
    const std::string path = dir_ + "/args prog";
    // It runs detached: it lets go of the test's output (which CTest waits on to its end) and
    // ends once its folder is gone, should the test remove it before the release is seen.
    std::ofstream(path) << "#!/bin/sh\nexec </dev/null >/dev/null 2>&1\nout=\"$1\"; shift\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                           "mv \"$out.tmp\" \"$out\"\n"
                           "while [ ! -e \"$out.release\" ] && [ -d \"${out%/*}\" ]; do\n"
                           "  sleep 0.05\ndone\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(Programs, ExecuteHandsTheArgumentsOverOneByOneAndNeverToAShell) {
  const std::string prog = ArgsProgram();
  const std::string out = dir_ + "/seen";
  const std::string args = "\"" + out + "\" \"a;b\" \"$(id)\" \"say \\\"hi\\\"\" `x` \xD6\xD0";
  std::string msg = "old";
  // wait 0: the answer comes while the program still runs.
  ASSERT_EQ(Execute(prog, args, 0, msg), 0) << msg;
  EXPECT_EQ(msg, "");
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return fs::exists(out); }));
  EXPECT_EQ(Read(out), "a;b\n$(id)\nsay \"hi\"\n`x`\n中\n");
  std::ofstream(out + ".release");
  EXPECT_TRUE(fs::exists(prog));

  // wait 1: the answer comes once it has ended.
  const std::string out2 = dir_ + "/seen2";
  std::ofstream(out2 + ".release");
  ASSERT_EQ(Execute(prog, "\"" + out2 + "\" one", 1, msg), 0) << msg;
  EXPECT_EQ(Read(out2), "one\n");
}

TEST_F(Programs, ExecuteFailures) {
  std::string msg;
  EXPECT_EQ(Execute("", "x", 1, msg), -1);
  EXPECT_EQ(msg, "文件路径为空");
  for (int wait : {0, 1}) {
    msg.clear();
    EXPECT_EQ(Execute(dir_ + "/missing", "", wait, msg), -1);
    EXPECT_EQ(msg, "程序执行失败");
  }
}

TEST_F(Programs, KillProcessEndsTheFirstWithExactlyThatName) {
  // Names of this run's own: the tests run side by side, and as root "sleep" would end any.
  const std::string name = fs::path(dir_).filename().string() + "-sleep";
  std::vector<std::unique_ptr<platform::Process>> children;
  auto run = [&](const std::string& image) -> platform::Process& {
    const std::string exe = dir_ + "/" + image;
    if (!fs::exists(exe)) fs::copy_file("/bin/sleep", exe);
    platform::ProcessSpec spec;
    spec.program = exe;
    spec.argv = {exe, "30"};
    auto p = platform::Process::Start(spec);
    EXPECT_TRUE(p) << p.error();
    children.push_back(std::move(*p));
    return *children.back();
  };
  auto& longer = run(name + "x");
  auto& first = run(name);
  auto& upper = run("UP" + name);

  EXPECT_EQ(KillProcess("up" + name, 1), 0);  // another letter case ends nothing
  EXPECT_EQ(KillProcess(name.substr(0, name.size() - 1), 1), 0);
  EXPECT_EQ(KillProcess("no-such-" + name, 1), 0);
  EXPECT_FALSE(first.Exited());

  EXPECT_EQ(KillProcess(name + ".exe", 1), 0);
  EXPECT_TRUE(first.Exited());  // waited for
  EXPECT_EQ(first.Wait().error(), "signal: killed");
  EXPECT_FALSE(longer.Exited());
  EXPECT_FALSE(upper.Exited());
}

class MachineInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mw::testing::support::MakeTempDir(::testing::TempDir(), "p11mi-");
    ::setenv("MW_REGISTRY_ROOT", (dir_ + "/registry").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("MW_REGISTRY_ROOT"); }
  std::string dir_;
};

// What `ip -j addr` says: the first IPv4 address other than 0.0.0.0 of the last interface
// (loopback aside) that has one, with its hardware address.
void Expected(std::string& ip, std::string& mac) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen("ip -j addr", "r"), ::pclose);
  ASSERT_TRUE(p);
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p.get())) text.append(buf, n);
  Json::Value list;
  std::istringstream in(text);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &list, nullptr));
  for (const auto& ni : list) {
    bool loopback = false;
    for (const auto& f : ni["flags"]) loopback |= f.asString() == "LOOPBACK";
    if (loopback) continue;
    for (const auto& a : ni["addr_info"]) {
      if (a["family"].asString() != "inet" || a["local"].asString() == "0.0.0.0") continue;
      ip = a["local"].asString();
      std::string hw = ni["address"].asString();
      unsigned b[6] = {};
      std::sscanf(hw.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
      char t[32];
      std::snprintf(t, sizeof t, "%02X-%02X-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3], b[4],
                    b[5]);
      mac = t;
      break;
    }
  }
}

TEST_F(MachineInfo, TheLastAdapterWithAnAddressAsIpSeesIt) {
  std::string ip = "x", mac = "x", msg = "x";
  {
    P11Control binding;
    EXPECT_EQ(GetMachineInfo(binding, ip, mac, msg), -1);  // no control
    EXPECT_EQ(msg, "组件初始化错误");
  }
  ASSERT_TRUE(mw::testing::p11control::RegisterTestControl(MW_TEST_P11CONTROL));
  P11Control binding;
  std::string wantIp, wantMac;
  Expected(wantIp, wantMac);
  int32_t rc = GetMachineInfo(binding, ip, mac, msg);
  if (wantIp.empty()) {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(msg, "Get MachineInfo failed!");
  } else {
    EXPECT_EQ(rc, 0) << msg;
    EXPECT_EQ(msg, "");
  }
  EXPECT_EQ(ip, wantIp);
  EXPECT_EQ(mac, wantMac);
}

}  // namespace
}  // namespace plugins::p11
