#include "mwservice/ws/connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/wsclient/fake_stream.h"
#include "testing/wsclient/ws_client.h"

namespace mw::ws {
namespace {

using namespace std::chrono_literals;
using mw::testing::wsclient::ClientOptions;
using mw::testing::wsclient::FakeStream;
using mw::testing::wsclient::WsClient;

// A server whose connections echo every frame from a thread of their own, as the service
// loop does.
class EchoServer {
 public:
  explicit EchoServer(ServerOptions opts = {}, ConnectionOptions copts = {}, int delay = 0) {
    auto s = WsServer::Listen(pool_, std::move(opts),
                              {Route{"/echo", [this, copts, delay](std::shared_ptr<WsStream> st) {
                                       auto o = copts;
                                       o.delayConnectionClose = delay;
                                       auto c = *Connection::InitConnection(st, o);
                                       std::lock_guard lk(mu_);
                                       conns_.push_back(c);
                                       threads_.emplace_back([c] { Loop(c); });
                                     }}});
    EXPECT_TRUE(s) << s.error().message;
    server_ = std::move(*s);
    serve_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~EchoServer() {
    server_->Stop();
    serve_.join();
    std::list<std::thread> t;
    {
      std::lock_guard lk(mu_);
      for (auto& c : conns_) c->Close();
      t.swap(threads_);
    }
    for (auto& th : t) th.join();
    pool_.Stop();
  }
  uint16_t Port() const { return server_->Port(); }
  std::shared_ptr<Connection> First() {
    std::lock_guard lk(mu_);
    return conns_.empty() ? nullptr : conns_.front();
  }

 private:
  static void Loop(std::shared_ptr<Connection> c) {
    for (;;) {
      auto f = c->ReadMessage();
      if (!f) break;
      if (f->rfind("sleep", 0) == 0) std::this_thread::sleep_for(500ms);
      (void)c->WriteMessage("echo:" + *f);
    }
    c->Close();
  }
  IoPool pool_{2};
  std::unique_ptr<WsServer> server_;
  std::thread serve_;
  std::mutex mu_;
  std::list<std::shared_ptr<Connection>> conns_;
  std::list<std::thread> threads_;
};

ClientOptions Echo() {
  ClientOptions o;
  o.path = "/echo";
  return o;
}

TEST(Connection, TextBinaryFragmentsAndPing) {
  EchoServer srv;
  auto c = WsClient::Connect(srv.Port(), Echo());
  ASSERT_TRUE(c) << c.error().message;
  auto& cl = **c;
  EXPECT_EQ(*cl.Call("1|a|b"), "echo:1|a|b");
  // A binary message is a frame like any other; replies are always text.
  ASSERT_TRUE(cl.SendBinary("bin|ary"));
  auto f = cl.ReadFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->opcode, Opcode::Text);
  EXPECT_EQ(f->payload, "echo:bin|ary");
  ASSERT_TRUE(cl.SendFrame(Opcode::Text, "frag", false));
  ASSERT_TRUE(cl.SendFrame(Opcode::Ping, "pp"));
  ASSERT_TRUE(cl.SendFrame(Opcode::Continuation, "ment"));
  f = cl.ReadFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->opcode, Opcode::Pong);
  EXPECT_EQ(f->payload, "pp");
  EXPECT_EQ(*cl.ReadText(), "echo:fragment");
  // Frames sent at once arrive in order.
  std::string burst;
  for (int i = 0; i < 50; ++i) burst += ClientFrame(Opcode::Text, std::to_string(i));
  ASSERT_TRUE(cl.SendRaw(burst));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(*cl.ReadText(), "echo:" + std::to_string(i));
}

TEST(Connection, AReplyTheSocketTakesInPartsArrivesWhole) {
  EchoServer srv;
  auto c = WsClient::Connect(srv.Port(), Echo());
  ASSERT_TRUE(c) << c.error().message;
  auto& cl = **c;
  // Larger than the socket buffers of a page that reads only later: the first try writes a
  // part of it, the rest follows, and the next reply goes behind it.
  std::string text;
  for (int i = 0; text.size() < (6u << 20); ++i) text += std::to_string(i) + ',';
  ASSERT_TRUE(cl.SendText(text));
  ASSERT_TRUE(cl.SendText("after"));
  auto r = cl.ReadText(10s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->size(), text.size() + 5);
  EXPECT_TRUE(*r == "echo:" + text);
  EXPECT_EQ(*cl.ReadText(), "echo:after");
}

TEST(Connection, CloseFrameIsEchoedWithItsCode) {
  EchoServer srv;
  for (uint16_t code : {uint16_t(1000), uint16_t(4001), uint16_t(0)}) {
    auto c = WsClient::Connect(srv.Port(), Echo());
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->SendText("sleep"));  // its reply is dropped
    ASSERT_TRUE((*c)->SendClose(code));
    auto f = (*c)->ReadFrame();
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->opcode, Opcode::Close);
    EXPECT_EQ(f->CloseCode(), code);
    EXPECT_TRUE((*c)->WaitClosed(2s));
  }
}

TEST(Connection, DelayedCloseSendsTheTextAndKeepsWriting) {
  EchoServer srv({}, {}, 1);
  auto c = WsClient::Connect(srv.Port(), Echo());
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->SendText("sleep"));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE((*c)->SendClose(1000));
  auto f = (*c)->ReadFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->opcode, Opcode::Text);
  EXPECT_EQ(f->payload, kDelayCloseText);
  EXPECT_EQ(f->payload.size(), 34u);
  EXPECT_EQ(*(*c)->ReadText(), "echo:sleep");  // still written during the delay
  EXPECT_TRUE((*c)->WaitClosed(3s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

TEST(Connection, ProtocolErrorsCloseWithTheirStatus) {
  ServerOptions opts;
  opts.maxMessageSize = 1000;
  EchoServer srv(opts);
  struct Case {
    std::string bytes;
    uint16_t code;
  };
  const Case cases[] = {
      {ServerFrame(Opcode::Text, "unmasked"), kCloseProtocolError},
      {ClientFrame(Opcode::Continuation, "x"), kCloseProtocolError},
      {ClientFrame(Opcode::Text, std::string(1001, 'x')), kCloseTooBig},
  };
  for (const auto& cs : cases) {
    auto c = WsClient::Connect(srv.Port(), Echo());
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->SendRaw(cs.bytes));
    auto f = (*c)->ReadFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode, Opcode::Close);
    EXPECT_EQ(f->CloseCode(), cs.code);
    EXPECT_TRUE((*c)->WaitClosed(2s));
  }
}

TEST(Connection, UpgradeChecks) {
  ServerOptions opts;
  opts.allowedOrigins = std::vector<std::string>{"https://page.example"};
  EchoServer srv(opts);
  std::string good =
      "Host: x\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n" + good + "Sec-WebSocket-Version: 13\r\n\r\n", "HTTP/1.1 404"},
      {"POST /echo HTTP/1.1\r\n" + good + "Sec-WebSocket-Version: 13\r\n\r\n", "HTTP/1.1 405"},
      {"GET /echo HTTP/1.1\r\n" + good + "Sec-WebSocket-Version: 8\r\n\r\n", "HTTP/1.1 426"},
      {"GET /echo HTTP/1.1\r\nHost: x\r\nSec-WebSocket-Version: 13\r\n\r\n", "HTTP/1.1 400"},
      {"GET /echo HTTP/1.1\r\n" + good +
           "Sec-WebSocket-Version: 13\r\nOrigin: https://evil.example\r\n\r\n",
       "HTTP/1.1 403"},
      {"GET /echo?x=1 HTTP/1.1\r\n" + good +
           "Sec-WebSocket-Version: 13\r\nOrigin: https://page.example\r\n\r\n",
       "HTTP/1.1 101"},
      {"garbage\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const auto& cs : cases) {
    auto r = mw::testing::wsclient::RawHttp(srv.Port(), cs.request, 2s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->substr(0, cs.status.size()), cs.status) << cs.request << "\n" << *r;
  }
  auto ok = mw::testing::wsclient::RawHttp(srv.Port(), cases[5].request, 1s);
  EXPECT_NE(ok->find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
}

TEST(Connection, ServesWssWithATestCertificate) {
  std::string dir = ::testing::TempDir();
  std::string cert = dir + "/ws_cert.pem", key = dir + "/ws_key.pem";
  ASSERT_TRUE(mw::testing::wsclient::MakeTestCertificate(cert, key));
  ServerOptions opts;
  opts.tls = TlsFiles{cert, key};
  EchoServer srv(opts);
  ClientOptions o = Echo();
  o.tls = true;
  auto c = WsClient::Connect(srv.Port(), o);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(*(*c)->Call(std::string(100000, 'q')), "echo:" + std::string(100000, 'q'));
  ASSERT_TRUE((*c)->SendClose(1001));
  auto f = (*c)->ReadFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->CloseCode(), 1001);
}

TEST(Connection, MissingCertificateFailsTheListen) {
  IoPool pool(1);
  ServerOptions opts;
  opts.tls = TlsFiles{"/nonexistent/cert.pem", "/nonexistent/key.pem"};
  EXPECT_FALSE(WsServer::Listen(pool, opts, {}));
}

TEST(Connection, ReaderThatStopsReadingIsClosed) {
  ConnectionOptions copts;
  copts.outCapacity = 4;
  copts.outFullLimit = 300ms;
  EchoServer srv({}, copts);
  auto c = WsClient::Connect(srv.Port(), Echo());
  ASSERT_TRUE(c);
  std::string big(1 << 20, 'r');
  // Replies pile up in the socket buffers and then in the queue, which is never drained.
  for (int i = 0; i < 48; ++i) {
    if (!(*c)->SendText(big)) break;
  }
  auto conn = srv.First();
  ASSERT_TRUE(conn);
  for (int i = 0; i < 100 && !conn->IsClosed(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(conn->IsClosed());
  EXPECT_FALSE(conn->WriteMessage("x"));
}

// Queues without a network.

TEST(ConnectionQueues, OutboundQueueHoldsAThousandThenClosesAfterTheLimit) {
  auto fake = std::make_shared<FakeStream>(false);
  ConnectionOptions o;
  o.outFullLimit = 200ms;
  auto c = *Connection::InitConnection(fake, o);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(c->WriteMessage("f"));
  std::string extra = "x";
  EXPECT_FALSE(c->TryWriteMessage(extra));
  auto start = std::chrono::steady_clock::now();
  auto st = c->WriteMessage("blocked");
  EXPECT_FALSE(st);
  EXPECT_EQ(st.error().message, kConnectionClosed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  EXPECT_TRUE(c->IsClosed());
  EXPECT_TRUE(fake->Closed());
  EXPECT_EQ(fake->Sent().size(), 1000u);
}

// A stream whose frames are written one at a time, when the test says.
class StepStream : public FakeStream {
 public:
  StepStream() : FakeStream(false) {}
  void Start(Callbacks cb) override {
    onWritten_ = cb.onWritten;
    FakeStream::Start(std::move(cb));
  }
  void WriteOne() { onWritten_(); }

 private:
  std::function<void()> onWritten_;
};

TEST(ConnectionQueues, AHoldGoesWhenItsFrameIsWrittenOrTheConnectionCloses) {
  auto stream = std::make_shared<StepStream>();
  auto c = *Connection::InitConnection(stream);
  // Frames with and without a hold, in runs of either; the last is never written.
  const bool withHold[] = {true, false, false, true, true, false, true};
  std::vector<std::weak_ptr<int>> holds;
  for (bool with : withHold) {
    std::string frame = std::to_string(holds.size());
    if (!with) {
      ASSERT_TRUE(c->TryWriteMessage(frame));
      holds.emplace_back();
      continue;
    }
    auto hold = std::make_shared<int>(0);
    holds.push_back(hold);
    ASSERT_TRUE(c->WriteMessage(frame, std::move(hold)));
  }
  for (size_t written = 1; written < holds.size(); ++written) {
    stream->WriteOne();
    for (size_t i = 0; i < holds.size(); ++i) {
      if (withHold[i]) {
        EXPECT_EQ(holds[i].expired(), i < written) << written << " " << i;
      }
    }
  }
  c->Close();
  EXPECT_TRUE(holds.back().expired());
}

TEST(ConnectionQueues, FullInboundQueuePausesReading) {
  auto fake = std::make_shared<FakeStream>();
  auto c = *Connection::InitConnection(fake);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(fake->Deliver(std::to_string(i)));
  EXPECT_FALSE(fake->Deliver("1000"));  // held; reading pauses
  EXPECT_EQ(*c->ReadMessage(), "0");
  EXPECT_EQ(fake->Resumes(), 1);
  for (int i = 1; i <= 1000; ++i) EXPECT_EQ(*c->ReadMessage(), std::to_string(i));
}

TEST(ConnectionQueues, CloseSignalWakesEveryWaiter) {
  auto fake = std::make_shared<FakeStream>(false);
  ConnectionOptions o;
  o.outCapacity = 1;
  auto c = *Connection::InitConnection(fake, o);
  ASSERT_TRUE(c->WriteMessage("fills"));
  std::vector<std::thread> t;
  std::atomic<int> failed{0};
  t.emplace_back([&] { failed += !c->ReadMessage(); });
  t.emplace_back([&] { failed += !c->WriteMessage("waits"); });
  t.emplace_back([&] { failed += c->WaitInbound(0).kind == Connection::Inbound::Closed; });
  std::this_thread::sleep_for(50ms);
  std::thread a([&] { c->Close(); });
  c->Close();
  a.join();
  for (auto& th : t) th.join();
  EXPECT_EQ(failed, 3);
  c->Close();
}

TEST(ConnectionQueues, WakeEndsTheInboundWait) {
  auto fake = std::make_shared<FakeStream>();
  auto c = *Connection::InitConnection(fake);
  uint64_t seen = c->WakeCount();
  std::thread w([&] {
    std::this_thread::sleep_for(30ms);
    c->Wake();
  });
  EXPECT_EQ(c->WaitInbound(seen).kind, Connection::Inbound::Woken);
  w.join();
  fake->Deliver("frame");
  auto r = c->WaitInbound(c->WakeCount());
  EXPECT_EQ(r.kind, Connection::Inbound::Frame);
  EXPECT_EQ(r.frame, "frame");
}

TEST(ConnectionQueues, DelayedCloseClosesWhenTheTimerFires) {
  auto fake = std::make_shared<FakeStream>();
  auto c = *Connection::InitConnection(fake);
  c->SetDelayConnectionClose(3);
  EXPECT_EQ(fake->PeerClose(1000), kDelayCloseText);
  EXPECT_FALSE(c->IsClosed());
  EXPECT_TRUE(c->WriteMessage("late reply"));
  fake->FireTimers();
  EXPECT_TRUE(c->IsClosed());
  EXPECT_EQ(fake->Sent().back(), "late reply");
}

}  // namespace
}  // namespace mw::ws
