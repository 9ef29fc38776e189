// The signing terminal through the real service: the fake terminal reached by the fake adb
// installed below the program folder, the service started from an install tree, and a page
// in a headless Chromium on "/pmr3".

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mwservice/main/browser_test_support.h"
#include "mwservice/main/page_server_test_support.h"
#include "mwservice/main/service_test_support.h"
#include "testing/pmr3terminal/pmr3_terminal.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"
#include "testing/wsclient/mw_page.h"

namespace mw::main {

using namespace testing;  // NOLINT: the folder's test support
namespace {

using mw::testing::pmr3terminal::Reply;
using mw::testing::pmr3terminal::Request;

// An install tree whose program folder holds the fake adb, which reaches the fake terminal of
// the test; the service's environment names both.
class TerminalTree {
 public:
  TerminalTree() {
    fs::create_directories(tree.Bin() + "/pmr3/adb");
    fs::create_symlink(FAKEADB_BIN, tree.Bin() + "/pmr3/adb/adb");
  }
  std::unique_ptr<testing::Program> Start() {
    auto env = platform::CurrentEnvironment();
    env.push_back("FAKEADB_TERMINAL=" + terminal.AdbSocket());
    env.push_back("FAKEADB_LOG=" + tree.Root() + "/adb.log");
    return tree.Start({}, env);
  }
  // The commands the service gave adb, in order.
  std::vector<std::string> AdbCommands() const {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(tree.Root() + "/adb.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find('\t')));
    return out;
  }

  testing::InstallTree tree;
  mw::testing::pmr3terminal::Terminal terminal{tree.Root()};
};

constexpr char kAdbTerminal[] =
    R"("connect":{"channalType":"adb","adbChannal":{"localPortBase":10000,"remotePortBase":20000}})";

// With the reverse on and no terminal on adb, the start dials three times, restarts no adb
// and goes on: the other services answer.
TEST(TerminalService, WithTheReverseOnAndNoTerminalThreeDialsAndNoRestart) {
  TerminalTree t;
  t.terminal.SetAdbOnline(false);
  t.tree.Config(
      R"({"mw-service":{"port":28210,"pmr3-enable":true},"http-service":{"enable":true}})");
  t.tree.Write("pmr3Config.json",
               std::string("{") + kAdbTerminal + R"(,"service":{"reverse":{"enable":true}}})");
  auto p = t.Start();
  ASSERT_TRUE(testing::WaitPortOpen(28210)) << p->Output();
  ASSERT_TRUE(testing::WaitPortOpen(18215)) << p->Output();
  // The log's writer passes lines on in batches: the last dial's line may follow the ports.
  constexpr std::string_view kDial = "pmr3 [ERROR] ChannalAdb open fail, retry time: ";
  EXPECT_TRUE(mw::testing::support::Eventually(
      [&] { return mw::testing::support::Occurrences(p->Output(), kDial) >= 3; }))
      << p->Output();
  EXPECT_EQ(testing::Curl("http://127.0.0.1:18215/get_mw_status").status, 200);
  const std::string out = p->Output();
  EXPECT_EQ(mw::testing::support::Occurrences(out, kDial), 3u) << out;
  EXPECT_EQ(out.find("pmr3 start Error:"), std::string::npos) << out;
  EXPECT_EQ(out.find("PMR设备在程序启动时已连接"), std::string::npos) << out;
  const auto cmds = t.AdbCommands();
  EXPECT_FALSE(cmds.empty());
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "kill-server"), 0)
      << ::testing::PrintToString(cmds);
  EXPECT_TRUE(t.terminal.Requests().empty());
}

// The threads of a process now.
size_t Threads(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

// Pages that wait on a terminal that never answers take their threads with them when they
// go: each call ends with its page.
TEST(TerminalService, PagesLeavingASilentTerminalGiveTheirThreadsBack) {
  TerminalTree t;
  t.tree.Config(R"({"mw-service":{"port":28210,"pmr3-enable":true}})");
  t.tree.Write("pmr3Config.json", std::string("{") + kAdbTerminal + "}");
  auto p = t.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18212)) << p->Output();
  auto open = [] {
    mw::testing::wsclient::ClientOptions o;
    o.path = "/pmr3";
    return mw::testing::wsclient::WsClient::Connect(18212, o);
  };
  auto answered = [&] {
    auto c = open();
    if (!c) return c.error().message;
    mw::testing::wsclient::MwPage page(std::move(*c));
    auto r = page.Call("GetDeviceInfo", "", 30s);
    return r ? *r : r.error().message;
  };
  // The channel is made, and the forward in place, before the count.
  ASSERT_EQ(json::Value::parse(answered(), nullptr, false)["ret"], 0) << p->Output();
  const pid_t pid = p->Pid();
  const size_t before = Threads(pid);

  t.terminal.SetScript([](const Request&) { return Reply::Nothing(); });
  std::vector<std::unique_ptr<mw::testing::wsclient::WsClient>> pages;
  for (int i = 0; i < 40; ++i) {
    auto c = open();
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_TRUE((*c)->SendText("1|GetDeviceInfo|"));
    pages.push_back(std::move(*c));
  }
  ASSERT_TRUE(t.terminal.WaitForRequests(41, 60s)) << p->Output();
  EXPECT_GE(Threads(pid), before + 30) << "each waiting call holds a thread";
  pages.clear();
  EXPECT_TRUE(mw::testing::support::Eventually([&] { return Threads(pid) <= before + 2; }, 10s))
      << Threads(pid) << " threads, " << before << " before the pages";

  t.terminal.SetScript(nullptr);
  EXPECT_EQ(json::Value::parse(answered(), nullptr, false)["ret"], 0) << p->Output();
}

// A page served from 127.0.0.1 in a headless Chromium has a PDF signed on the terminal and
// the signed one written where it asked, and starts an app activity over adb.
TEST(TerminalPage, ChromiumHasAPdfSignedThroughTheService) {
  TerminalTree t;
  const std::string doc = "%PDF-1.7 to sign " + std::string(4000, 'd');
  const std::string signedDoc = "%PDF-1.7 signed " + std::string(6000, 's');
  t.terminal.SetScript([&](const Request& r) {
    if (r.opCode != 1) return Reply::Json({{"OpCode", r.opCode}, {"ErrorCode", 0}});
    return Reply::Json({{"OpCode", 1},
                        {"Ret", 0},
                        {"MD5", mw::testing::pmr3terminal::Md5Hex(signedDoc)},
                        {"length", signedDoc.size()},
                        {"RecordLength", 0},
                        {"SignRecordLength", 0}},
                       {signedDoc});
  });
  t.tree.Config(
      R"({"mw-service":{"port":28210,"pmr3-enable":true},"allowedOrigins":["http://127.0.0.1:)" +
      std::to_string(testing::kPagePort) + R"("]})");
  t.tree.Write("pmr3Config.json", std::string("{") + kAdbTerminal + "}");
  const std::string in = t.tree.Root() + "/合同.pdf", out = t.tree.Root() + "/signed/合同.pdf";
  testing::WriteFile(in, doc);
  fs::create_directories(t.tree.Root() + "/signed");
  auto p = t.Start();
  ASSERT_TRUE(testing::WaitPortOpen(18212)) << p->Output();

  testing::PageServer pages("pmr3.html");
  ASSERT_EQ(pages.Error(), "");
  testing::Browser page("http://127.0.0.1:" + std::to_string(testing::kPagePort) + "/");
  ASSERT_EQ(page.Error(), "");
  ASSERT_TRUE(page.WaitTrue("typeof terminalCall === 'function'")) << page.Text();
  const json::Value param = {{"pdfFileIn", in}, {"pdfFileOut", out}};
  auto signedReply = page.Eval("terminalCall('PdfSign', " + param.dump() + ")");
  ASSERT_TRUE(signedReply) << signedReply.error().message << "\n" << p->Output();
  EXPECT_EQ(*signedReply, (json::Value{{"ret", 0}, {"signRecord", nullptr}})) << p->Output();
  EXPECT_EQ(testing::ReadFile(out), signedDoc);
  auto sent = t.terminal.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].transport, "adb");
  EXPECT_EQ(sent[0].port, 20000);
  EXPECT_EQ(sent[0].json["Name"], "合同.pdf");
  EXPECT_EQ(sent[0].files, std::vector<std::string>{doc});

  auto started = page.Eval(R"(terminalCall('StartActivity', {name: 'com.example.sign/.Main'}))");
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(*started, (json::Value{{"ret", 0}}));
  // adb runs beside the answer: the page is not held up by it.
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return !t.terminal.Activities().empty(); }));
  EXPECT_EQ(t.terminal.Activities(), std::vector<std::string>{"com.example.sign/.Main"});
  EXPECT_EQ(*page.Eval("document.getElementById('out').textContent"),
            R"(StartActivity: {"ret":0})");
}

}  // namespace
}  // namespace mw::main
