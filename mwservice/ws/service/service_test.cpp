#include "mwservice/ws/service/service.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "mwservice/common/log.h"
#include "mwservice/ws/handler/method_tables.h"
#include "mwservice/ws/service/device_check.h"
#include "testing/wsclient/fake_stream.h"
#include "testing/wsclient/test_methods.h"
#include "testing/wsclient/ws_client.h"

namespace mw::ws::service {
namespace {

using namespace std::chrono_literals;
using mw::testing::wsclient::ClientOptions;
using mw::testing::wsclient::WsClient;

const std::string kPanic = R"({"ret":-535822329,"msg":"执行请求出现异常"})";
const std::string kUnknown = R"({"ret":-535822335,"msg":"消息错误"})";

// A service on an ephemeral port that serves a table of the test's own through the real
// service loop.
class TestService {
 public:
  explicit TestService(ServiceSpec spec, ws::ServerOptions opts = {}, ServiceSettings settings = {})
      : spec_(std::move(spec)), threads_(nullptr, std::move(settings)) {
    spec_.table = &table_;
    mw::testing::wsclient::FillTestTable(table_, &stats_);
    auto s = ws::WsServer::Listen(pool_, std::move(opts), {MakeRoute(spec_, threads_)});
    EXPECT_TRUE(s) << s.error().message;
    server_ = std::move(*s);
    serve_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~TestService() {
    server_->Stop();
    serve_.join();
    threads_.CloseAll();
    pool_.Stop();
  }
  std::unique_ptr<WsClient> Connect() {
    ClientOptions o;
    o.path = spec_.path;
    auto c = WsClient::Connect(server_->Port(), o);
    EXPECT_TRUE(c) << c.error().message;
    return c ? std::move(*c) : nullptr;
  }
  ConnectionThreads& Threads() { return threads_; }
  mw::testing::wsclient::TestMethodStats stats_;

 private:
  ServiceSpec spec_;
  handler::HandlerMap table_;
  ws::IoPool pool_{2};
  ConnectionThreads threads_;
  std::unique_ptr<ws::WsServer> server_;
  std::thread serve_;
};

ServiceSpec Spec(std::string tag, ws::SessionManager* sessions = nullptr, bool delay = false) {
  ServiceSpec s;
  s.id = ServiceId::Mw;
  s.tag = std::move(tag);
  s.path = "/middleware";
  s.sessions = sessions;
  s.delayClose = delay;
  return s;
}

TEST(ServiceLoop, WelcomeCallsAndFailuresOverASocket) {
  TestService svc(Spec("mw"));
  auto c = svc.Connect();
  ASSERT_TRUE(c);
  // Protocol 1 by default; the welcome comes back byte for byte.
  std::string welcome = R"(0|{"name":"page","time":1700000000123,"version":1, "x":"&"})";
  EXPECT_EQ(*c->Call(welcome), "0|Welcome " + welcome.substr(2));
  EXPECT_EQ(*c->Call("1|Echo|a|b|c"), "1|Echo|a|b|c");
  EXPECT_EQ(*c->Call("1|Throw|x"), "1|Throw|" + kPanic);
  EXPECT_EQ(*c->Call("1|Echo|still here"), "1|Echo|still here");
  EXPECT_EQ(*c->Call("1|Missing"), "1|Missing|" + kUnknown);
  // A refused version keeps protocol 1.
  EXPECT_EQ(
      *c->Call(R"(0|{"name":"page","time":1,"version":3})"),
      R"(0|Welcome {"name":"page","time":1,"version":3,"acceptVersion":0,"error":"不支持的协议版本v3"})");
  EXPECT_EQ(*c->Call("1|Echo|v1"), "1|Echo|v1");
  EXPECT_EQ(*c->Call(R"(0|{"name":"page","time":1,"version":2})"),
            R"(0|Welcome {"name":"page","time":1,"version":2,"acceptVersion":2,"error":""})");
  EXPECT_EQ(*c->Call(R"(1|Echo|{"id":"r1"}|x|y)"), R"(1|Echo|{"id":"r1"}|x|y)");
  EXPECT_EQ(*c->Call(R"(1|Throw|{"id":"r2"})"), R"(1|Throw|{"id":"r2"}|)" + kPanic);
  EXPECT_EQ(*c->Call(R"(1|Echo|{"id":2})"),
            R"(1|Echo|{"id":""}|{"ret":-535822330,"msg":"消息格式错误"})");
  EXPECT_EQ(*c->Call("1|Echo"), "1|Echo|" + kPanic);
  // A binary frame is a frame like a text one.
  ASSERT_TRUE(c->SendBinary(R"(1|Echo|{"id":"b"}|bin)"));
  EXPECT_EQ(*c->ReadText(), R"(1|Echo|{"id":"b"}|bin)");
}

// After CloseAll a page that still gets through (its upgrade ended after the listener
// stopped, say) is closed at once and gets no loop: the I/O threads stop next.
TEST(ServiceLoop, APageOpenedAfterCloseAllGetsNoLoop) {
  TestService svc(Spec("mw"));
  auto before = svc.Connect();
  ASSERT_TRUE(before);
  EXPECT_EQ(*before->Call("1|Echo|a"), "1|Echo|a");
  svc.Threads().CloseAll();
  EXPECT_TRUE(before->WaitClosed(3s));
  auto late = svc.Connect();
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->WaitClosed(3s));
  EXPECT_EQ(svc.Threads().Running(), 0u);
}

// While start-up holds the connections, pages are upgraded and their frames wait; Open
// answers them in order. One still held at CloseAll is closed and leaves nothing running.
TEST(ServiceLoop, HeldConnectionsAreAnsweredOnceOpened) {
  TestService svc(Spec("mw"));
  svc.Threads().Hold();
  auto a = svc.Connect(), b = svc.Connect();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->SendText("1|Echo|first"));
  ASSERT_TRUE(a->SendText("1|Echo|second"));
  ASSERT_TRUE(b->SendText("1|Echo|b"));
  EXPECT_FALSE(a->ReadText(200ms));
  EXPECT_FALSE(b->ReadText(10ms));
  svc.Threads().Open();
  EXPECT_EQ(*a->ReadText(), "1|Echo|first");
  EXPECT_EQ(*a->ReadText(), "1|Echo|second");
  EXPECT_EQ(*b->ReadText(), "1|Echo|b");
  auto after = svc.Connect();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after->Call("1|Echo|now"), "1|Echo|now");

  TestService closing(Spec("mw"));
  closing.Threads().Hold();
  auto held = closing.Connect();
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->SendText("1|Echo|never"));
  for (int i = 0; i < 200 && closing.Threads().Running() == 0; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(closing.Threads().Running(), 1u);
  closing.Threads().CloseAll();
  EXPECT_TRUE(held->WaitClosed(3s));
  EXPECT_EQ(closing.Threads().Running(), 0u);
}

TEST(ServiceLoop, ProgressGoesOutAndTheAnswerComesStraightBack) {
  TestService svc(Spec("mw"));
  auto c = svc.Connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c->Call("1|Progress"), R"(3|Progress|{"percent":50})");
  EXPECT_EQ(*c->Call("3|Progress|half"), R"(1|Progress|{"ret":0,"answer":"half"})");
  (void)c->Call(R"(0|{"version":2})");
  EXPECT_EQ(*c->Call(R"(1|Progress|{"id":"p"})"), R"(3|Progress|{"id":"p"}|{"percent":50})");
  EXPECT_EQ(*c->Call(R"(3|Progress|{"id":"other"}|x)"),
            R"(1|Progress|{"id":"p"}|{"ret":-1,"msg":"进度回应数据中Id头不正确"})");
  // An answer while no method waits is a bad frame.
  EXPECT_EQ(*c->Call("3|Progress|late"), R"(1|unknown|{"ret":-535822330,"msg":"消息格式错误"})");
}

TEST(ServiceLoop, ExclusiveMethodHoldsItsTableOnly) {
  TestService mw(Spec("mw"));
  TestService seal(Spec("seal"));
  auto a = mw.Connect(), b = mw.Connect(), s = seal.Connect();
  ASSERT_TRUE(a && b && s);
  auto start = std::chrono::steady_clock::now();
  // Wide margins: the exclusive call must hold the table before the others arrive, even on a
  // loaded machine.
  ASSERT_TRUE(a->SendText("1|Exclusive|1500"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(*s->Call("1|Sleep|0"), R"(1|Sleep|{"ret":0})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
  EXPECT_EQ(*b->Call("1|Sleep|0"), R"(1|Sleep|{"ret":0})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1480ms);
  EXPECT_EQ(*a->ReadText(), R"(1|Exclusive|{"ret":0})");
  EXPECT_FALSE(mw.stats_.overlapWithExclusive);
}

int ProcessThreads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Pages held in a call that waits for them (as a dialog does) hold only their own
// connection: the others' calls all complete meanwhile, and open connections cost no thread.
TEST(ServiceLoop, BlockedCallsHoldOnlyTheirConnections) {
  TestService mw(Spec("mw"));
  std::vector<std::unique_ptr<WsClient>> blocked, callers;
  for (int i = 0; i < 8; ++i) {
    blocked.push_back(mw.Connect());
    ASSERT_TRUE(blocked.back());
    EXPECT_EQ(*blocked.back()->Call("1|Progress"), R"(3|Progress|{"percent":50})");
  }
  for (int i = 0; i < 64; ++i) {
    callers.push_back(mw.Connect());
    ASSERT_TRUE(callers.back());
  }
  std::atomic<int> done{0};
  {
    std::vector<std::thread> pages;
    for (auto& c : callers) {
      pages.emplace_back([&, c = c.get()] {
        for (int n = 0; n < 20; ++n) {
          std::string call = "1|Echo|" + std::to_string(n);
          if (c->Call(call, 10s).value_or("") != call) return;
        }
        ++done;
      });
    }
    for (auto& t : pages) t.join();
  }
  EXPECT_EQ(done, 64);
  // 72 connections open, 8 of them in a call: far fewer threads than connections.
  EXPECT_LT(ProcessThreads(), 40);
  for (auto& b : blocked) EXPECT_FALSE(b->ReadText(50ms));
  for (int i = 0; i < 8; ++i) {
    std::string answer = "a" + std::to_string(i);
    EXPECT_EQ(*blocked[i]->Call("3|Progress|" + answer),
              R"(1|Progress|{"ret":0,"answer":")" + answer + R"("})");
  }
}

TEST(ServiceLoop, LargeRepliesOfBlockedCallsGoOutWhole) {
  // A call long enough that a helper thread takes over the loop and leaves again once the
  // call ends; a reply of several socket buffers is written in steps on the loop.
  TestService mw(Spec("mw"));
  auto page = mw.Connect();
  ASSERT_TRUE(page);
  const std::string text(3 << 20, 'x');
  for (int i = 0; i < 5; ++i) {
    auto r = page->Call("1|SleepEcho|30|" + text, 5s);
    ASSERT_TRUE(r) << i << ": " << r.error().message;
    EXPECT_EQ(r->size(), text.size() + 12) << i;
  }
}

TEST(ServiceLoop, OlderServicesCloseAfterTheDelay) {
  ServiceSettings st;
  st.delayConnectionClose = 1;
  TestService svc(Spec("p11", nullptr, true), {}, st);
  auto c = svc.Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SendText("1|Sleep|400"));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->SendClose(1000));
  auto f = c->ReadFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->opcode, ws::Opcode::Text);
  EXPECT_EQ(f->payload, "1|{\"msg\":\"消息错误\",\"ret\":-1}\n");
  EXPECT_EQ(f->payload.size(), 34u);
  auto reply = c->ReadText();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, R"(1|Sleep|{"ret":0})");
  EXPECT_TRUE(c->WaitClosed(3s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  // Without the delay the close frame is answered at once and the pending reply is lost.
  TestService plain(Spec("mw"));
  auto d = plain.Connect();
  ASSERT_TRUE(d->SendText("1|Sleep|300"));
  ASSERT_TRUE(d->SendClose(1001));
  f = d->ReadFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->opcode, ws::Opcode::Close);
  EXPECT_EQ(f->CloseCode(), 1001);
  EXPECT_TRUE(d->WaitClosed(2s));
}

TEST(ServiceLoop, BroadcastIsNotHeldByAStuckPage) {
  ServiceSettings st;
  st.connection.outCapacity = 2;
  st.connection.outFullLimit = 10min;  // far above the test's wait
  ws::SessionManager sessions;
  TestService svc(Spec("mw", &sessions), {}, st);
  auto stuck = svc.Connect();
  std::vector<std::unique_ptr<WsClient>> good;
  for (int i = 0; i < 3; ++i) good.push_back(svc.Connect());
  // Every connection has passed its opening steps once it has answered a call.
  EXPECT_TRUE(stuck->Call("1|Echo|x"));
  for (auto& g : good) EXPECT_TRUE(g->Call("1|Echo|x"));
  ASSERT_EQ(sessions.Connections().size(), 4u);

  std::string big(1 << 20, 'e');
  const int kFrames = 24;
  std::atomic<int> received{0};
  std::vector<std::thread> readers;
  for (auto& g : good) {
    readers.emplace_back([&, c = g.get()] {
      for (int i = 0; i < kFrames; ++i) {
        auto t = c->ReadText(15s);
        if (!t || t->size() != big.size() + 4) return;
        ++received;
      }
    });
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    sessions.Broadcast("2|e|" + big);
    // The good pages keep up: each reads a frame before the next goes out.
    auto until = std::chrono::steady_clock::now() + 15s;
    while (received < 3 * (i + 1) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(received, 3 * kFrames);
  // The stuck page was closed as soon as a frame did not fit, not after its time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
  // It was closed and leaves the list when its loop ends.
  for (int i = 0; i < 250 && sessions.Connections().size() > 3; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(sessions.Connections().size(), 3u);
}

TEST(SessionManager, AddTwiceListsOnceRemoveUnknownChangesNothing) {
  ws::SessionManager m;
  auto a = *ws::Connection::InitConnection(std::make_shared<mw::testing::wsclient::FakeStream>());
  auto b = *ws::Connection::InitConnection(std::make_shared<mw::testing::wsclient::FakeStream>());
  m.AddConnection(a);
  m.AddConnection(a);
  m.RemoveConnection(b);
  EXPECT_EQ(m.Connections().size(), 1u);
  m.AddConnection(b);
  m.RemoveConnection(a);
  EXPECT_EQ(m.Connections(), std::vector<std::shared_ptr<ws::Connection>>{b});
}

class FakeChecker : public DeviceChecker {
 public:
  bool invalid = false;
  int checks = 0, reloads = 0;
  bool CheckDevicesValidAndReload() override {
    ++checks;
    return invalid;
  }
  void ReloadDevices(bool reuse) override {
    EXPECT_TRUE(reuse);
    ++reloads;
  }
};

TEST(CheckAndReloadDevice, RunsTheSwitchedOnChecks) {
  struct Case {
    bool check, reload, invalid;
    int checks, reloads;
  };
  const Case cases[] = {
      {false, false, false, 0, 0}, {true, false, false, 1, 0}, {false, true, false, 0, 1},
      {true, true, false, 1, 1},   {true, true, true, 1, 0},
  };
  for (const auto& c : cases) {
    ServiceSettings st;
    st.enableCheckDeviceValid = c.check;
    st.enableReloadDevice = c.reload;
    FakeChecker f;
    f.invalid = c.invalid;
    st.deviceChecker = &f;
    CheckAndReloadDevice(st, "mw");
    EXPECT_EQ(f.checks, c.checks);
    EXPECT_EQ(f.reloads, c.reloads);
  }
  // No checker: nothing to do, nothing fails.
  ServiceSettings none;
  none.enableCheckDeviceValid = none.enableReloadDevice = true;
  CheckAndReloadDevice(none, "mw");
}

TEST(CheckAndReloadDevice, RunsBeforeTheFirstFrameOnlyWhereTheServiceSaysSo) {
  ServiceSettings st;
  st.enableReloadDevice = true;
  FakeChecker f;
  st.deviceChecker = &f;
  ServiceSpec spec = Spec("mw");
  spec.checkDevice = true;
  {
    TestService svc(spec, {}, st);
    auto c = svc.Connect();
    EXPECT_TRUE(c->Call("1|Echo|x"));
    EXPECT_EQ(f.reloads, 1);
  }
  for (auto id :
       {ServiceId::Mw, ServiceId::P11, ServiceId::Seal, ServiceId::WebSeal, ServiceId::WebPdf}) {
    EXPECT_TRUE(Service(id).checkDevice);
  }
  EXPECT_FALSE(Service(ServiceId::Pmr3).checkDevice);
  EXPECT_FALSE(Service(ServiceId::ConnectCom).checkDevice);
  EXPECT_TRUE(Service(ServiceId::P11).leaveOnWriteError);
  EXPECT_EQ(Service(ServiceId::P11).table, &handler::Tables().p11);
}

// Listeners.

std::string ReadLog() {
  auto* f = mw::log::CurrentLogFile();
  if (!f) return {};
  mw::log::Flush();
  std::ifstream in(f->Path());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class LogToFile {
 public:
  LogToFile() {
    folder_ = ::testing::TempDir() + "/svclog" + std::to_string(::getpid()) + "_" +
              std::to_string(counter_++);
    mw::log::SetLog("", "svc", folder_);
  }
  ~LogToFile() { mw::log::ResetForTesting(); }

 private:
  static inline int counter_ = 0;
  std::string folder_;
};

TEST(Listener, HeldPortGivesSixAttemptsASecondApart) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);

  LogToFile logging;
  ws::IoPool pool(1);
  ConnectionThreads threads;
  ListenerSpec spec;
  spec.name = "StartNw";
  spec.port = port;
  spec.startLine = "websocket(mw) on ws://localhost:" + std::to_string(port) + "/middleware";
  spec.failureAsInfo = true;
  Listener l(spec, pool, threads);
  auto start = std::chrono::steady_clock::now();
  auto st = l.Run();
  auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  // Never bound: a start-up failure, with the reason.
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("bind"), std::string::npos) << st.error().message;
  std::string text = ReadLog();
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(Count(text, "monitor ListenAndServe 127.0.0.1:" + std::to_string(port) +
                              " retry times " + std::to_string(n) + "\n"),
              1)
        << text;
  }
  EXPECT_EQ(Count(text, "retry times"), 6);
  EXPECT_EQ(Count(text, "websocket ListenAndServe ERROR:"), 6) << text;
  EXPECT_EQ(Count(text, spec.startLine), 1);
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 8s);
}

TEST(Listener, TlsTwinServesWssAndMissingFilesEndOnlyIt) {
  std::string dir = ::testing::TempDir();
  std::string cert = dir + "/svc_cert.pem", key = dir + "/svc_key.pem";
  ASSERT_TRUE(mw::testing::wsclient::MakeTestCertificate(cert, key));
  LogToFile logging;
  ws::IoPool pool(2);
  ConnectionThreads threads;

  ListenerSpec good;
  good.name = "StartNwTls";
  good.tls = true;
  good.tlsConfig = config::TlsConfig{0, cert, key};
  Listener l(good, pool, threads);
  Status served;
  std::thread run([&] { served = l.Run(); });
  for (int i = 0; i < 200 && !l.BoundPort(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NE(l.BoundPort(), 0);

  ListenerSpec bad = good;
  bad.name = "StartSealTls";
  bad.service = ServiceId::Seal;
  bad.tlsConfig = config::TlsConfig{0, dir + "/no-such-cert.pem", key};
  Listener b(bad, pool, threads, 10ms);
  // Six failed attempts, then it ends: not for a port it could not bind.
  EXPECT_TRUE(b.Run());

  ListenerSpec none = good;
  none.tlsConfig.reset();
  Listener n(none, pool, threads, 10ms);
  EXPECT_TRUE(n.Run());  // no section: ends at once

  ClientOptions o;
  o.tls = true;
  o.path = "/middleware";
  auto c = WsClient::Connect(l.BoundPort(), o);
  ASSERT_TRUE(c) << c.error().message;
  std::string w = R"(0|{"name":"tls","time":2})";
  EXPECT_EQ(*(*c)->Call(w), "0|Welcome " + w.substr(2));
  EXPECT_EQ(*(*c)->Call("1|GetCerts"), "1|GetCerts|" + kUnknown);  // not built yet
  l.Stop();
  run.join();
  EXPECT_TRUE(served);  // stopped
  threads.CloseAll();
  std::string text = ReadLog();
  EXPECT_EQ(Count(text, "websocket [ERROR] ListenAndServe ERROR:"), 6) << text;
  EXPECT_EQ(Count(text, "retry times"), 7);
}

TEST(Listener, PortsFromTheConfiguration) {
  auto cfg = config::DecodeConfig(R"({
    "mw-service": {"port": 28210, "seal-enable": true, "pmr3-enable": true,
                   "pmr3Tls": {"port": 443, "certFile": "c", "keyFile": "k"},
                   "mwTls": {"certFile": "c", "keyFile": "k"}},
    "old-service": {"p11-service": {"enable": true, "tls": {"port": 9999}},
                    "connect-com": {"enable": true}}})");
  ASSERT_TRUE(cfg);
  std::vector<std::pair<std::string, int>> got;
  for (const auto& l : BuildListeners(*cfg)) got.emplace_back(l.name, l.port);
  std::vector<std::pair<std::string, int>> want = {
      {"StartNw", 28210},     {"StartNwTls", 18310},     {"StartSeal", 18211},
      {"StartPmr3", 18212},   {"StartPmr3Tls", 18312},   {"StartP11", 17212},
      {"StartP11Tls", 17312}, {"StartConnectCom", 17215}};
  EXPECT_EQ(got, want);
  auto plain = config::DecodeConfig(R"({"mw-service": {"port": 0}})");
  auto list = BuildListeners(*plain);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].port, 18210);
  EXPECT_EQ(list[0].startLine, "websocket(mw) on ws://localhost:18210/middleware");
  EXPECT_EQ(BuildListeners(*cfg)[5].startLine, "websocket(p11) on ws://localhost:17212/test");
  EXPECT_EQ(BuildListeners(*cfg)[6].startLine, "websocket(p11-tls) on wss://localhost:17312/test");
}

}  // namespace
}  // namespace mw::ws::service
