#include "mwservice/ws/admission.h"

#include <unistd.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mwservice/common/local_peer.h"
#include "mwservice/ws/http_server.h"
#include "mwservice/ws/websocket.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"
#include "testing/support/peer_flood.h"
#include "testing/wsclient/ws_client.h"

namespace mw::ws {
namespace {

using namespace std::chrono_literals;
using mw::testing::support::Eventually;
using mw::testing::support::PeerFlood;
using mw::testing::wsclient::ClientOptions;
using mw::testing::wsclient::WsClient;
using testing::support::LogCapture;
using testing::support::Occurrences;

constexpr uid_t kOtherUser = 65534;
constexpr char kHalfUpgrade[] = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
constexpr char kHalfRequest[] = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n";

// An echoing websocket listener and an HTTP listener on one pool, as the service has them.
class Listeners {
 public:
  Listeners() {
    ServerOptions wo;
    wo.name = "echo";
    auto w = WsServer::Listen(
        pool_, wo, {Route{"/echo", [this](std::shared_ptr<WsStream> st) {
                            std::weak_ptr<WsStream> weak = st;
                            st->Start({[weak](std::string&& m, bool) {
                                         if (auto s = weak.lock()) {
                                           s->Send("echo:" + m);
                                         }
                                         return true;
                                       },
                                       [](uint16_t) { return std::string(); }, nullptr, nullptr});
                            std::lock_guard lk(mu_);
                            streams_.push_back(st);
                          }}});
    EXPECT_TRUE(w) << w.error().message;
    ws_ = std::move(*w);
    ServerOptions ho;
    ho.name = "http";
    auto h = HttpServer::Listen(
        pool_, ho, {{"/x", [](const HttpRequest&, HttpReply& r) { r.Send(200, "x"); }}});
    EXPECT_TRUE(h) << h.error().message;
    http_ = std::move(*h);
    threads_.emplace_back([this] { (void)ws_->Serve(); });
    threads_.emplace_back([this] { (void)http_->Serve(); });
  }
  ~Listeners() {
    ws_->Stop();
    http_->Stop();
    for (auto& t : threads_) t.join();
    {
      std::lock_guard lk(mu_);
      for (auto& s : streams_) s->Close();
    }
    pool_.Stop();
  }
  uint16_t Ws() const { return ws_->Port(); }
  uint16_t Http() const { return http_->Port(); }

 private:
  IoPool pool_{2};
  std::unique_ptr<WsServer> ws_;
  std::unique_ptr<HttpServer> http_;
  std::list<std::thread> threads_;
  std::mutex mu_;
  std::list<std::shared_ptr<WsStream>> streams_;
};

// The limits of one test, and the defaults again after it.
class Limits {
 public:
  Limits(std::chrono::milliseconds deadline, size_t maxPending) {
    SetAdmissionLimits({deadline, maxPending});
  }
  ~Limits() { SetAdmissionLimits({}); }
};

bool Served(const Listeners& l) {
  ClientOptions o;
  o.path = "/echo";  // no Origin: a script of the user's own
  auto c = WsClient::Connect(l.Ws(), o);
  if (!c || (*c)->Call("hi") != "echo:hi") return false;
  auto h = mw::testing::wsclient::RawHttp(
      l.Http(), "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  return h && h->rfind("HTTP/1.1 200", 0) == 0;
}

TEST(Admission, AnotherUsersAndUnknownPeersAreClosedUnreadTheOwnUserIsServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  LogCapture log;
  Limits limits(60s, 256);  // what closes them is not the deadline
  Listeners l;
  // Complete requests too: nothing of them is answered.
  for (auto [port, bytes] : {std::pair{l.Ws(), std::string(kHalfUpgrade) + "\r\n"},
                             std::pair{l.Http(), std::string(kHalfRequest) + "\r\n"}}) {
    PeerFlood other(port, 20, bytes, kOtherUser, 30s);
    ASSERT_TRUE(other.WaitConnected(30s)) << port;
    auto o = other.Wait(40s);
    ASSERT_TRUE(o) << port;
    EXPECT_EQ(o->failed, 0) << o->step;
    EXPECT_EQ(o->closed, 20) << port;
    EXPECT_EQ(o->answered + o->open, 0) << port;
  }
  EXPECT_TRUE(log.WaitFor("websocket [ERROR] echo refused a connection of user 65534"));
  EXPECT_TRUE(log.WaitFor("websocket [ERROR] http refused a connection of user 65534"));
  EXPECT_TRUE(Served(l));

  common::SetPeerUidLookupForTesting([](int) { return std::nullopt; });
  EXPECT_FALSE(Served(l));
  common::SetPeerUidLookupForTesting(nullptr);
  EXPECT_TRUE(log.WaitFor("echo refused a connection of an unknown peer"));
  EXPECT_TRUE(Served(l));
}

TEST(Admission, UnfinishedRequestsEndAtTheDeadline) {
  Limits limits(300ms, 256);
  Listeners l;
  struct Case {
    const char* name;
    uint16_t port;
    std::string bytes;
    bool answered;  // before the unfinished one
  } cases[] = {
      {"half an upgrade", l.Ws(), kHalfUpgrade, false},
      {"nothing at all", l.Ws(), "", false},
      {"half a request", l.Http(), kHalfRequest, false},
      {"half a second request", l.Http(), std::string(kHalfRequest) + "\r\n" + kHalfRequest, true},
  };
  for (const auto& c : cases) {
    PeerFlood flood(c.port, 3, c.bytes, std::nullopt, 30s);
    ASSERT_TRUE(flood.WaitConnected(30s)) << c.name;
    auto o = flood.Wait(40s);
    ASSERT_TRUE(o) << c.name;
    EXPECT_EQ(c.answered ? o->answered : o->closed, 3) << c.name;
    EXPECT_EQ(o->open, 0) << c.name;
  }
  EXPECT_TRUE(Eventually([] { return PendingConnections() == 0; }));
  // An upgraded page is not held to it.
  ClientOptions o;
  o.path = "/echo";
  auto page = WsClient::Connect(l.Ws(), o);
  ASSERT_TRUE(page) << page.error().message;
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ((*page)->Call("still"), "echo:still");
}

TEST(Admission, ConnectionsOverTheCapOfAllListenersAreClosedAtOnce) {
  LogCapture log;
  ASSERT_TRUE(Eventually([] { return PendingConnections() == 0; }));
  Limits limits(60s, 4);
  Listeners l;
  auto held = std::make_unique<PeerFlood>(l.Ws(), 4, kHalfUpgrade, std::nullopt, 60s);
  ASSERT_TRUE(held->WaitConnected(30s));
  ASSERT_TRUE(Eventually([] { return PendingConnections() == 4; }));
  // The cap is the process's: the other listener's new connections are over it as well.
  for (uint16_t port : {l.Ws(), l.Http()}) {
    PeerFlood over(port, 3, port == l.Ws() ? kHalfUpgrade : kHalfRequest, std::nullopt, 30s);
    ASSERT_TRUE(over.WaitConnected(30s));
    auto o = over.Wait(40s);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->closed, 3) << port;
  }
  EXPECT_EQ(PendingConnections(), 4u);
  held.reset();  // the held ones go: room again
  ASSERT_TRUE(Eventually([] { return PendingConnections() == 0; }));
  EXPECT_TRUE(Served(l));
  // One line for the run of refusals, and their number once the next one was admitted.
  EXPECT_TRUE(log.WaitFor("connections refused over the cap: 6"));
  EXPECT_EQ(Occurrences(log.Text(), "connections over the cap of 4 not yet upgraded"), 1u)
      << log.Text();
}

}  // namespace
}  // namespace mw::ws
