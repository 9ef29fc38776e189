#include <gtest/gtest.h>

#include "mwservice/client/mwapi/middleware_client.h"
#include "mwservice/client/websocket_client.h"
#include "mwservice/ws/websocket.h"

namespace mw::client {
namespace {

// A mw peer on a free port whose answers the test scripts: frame in, frames out; "<close>"
// closes the connection.
class Peer {
 public:
  using Script = std::function<std::vector<std::string>(const std::string&)>;
  explicit Peer(Script script) : script_(std::move(script)) {
    ws::Route route{"/middleware", [this](std::shared_ptr<ws::WsStream> s) {
                      std::weak_ptr<ws::WsStream> weak = s;
                      s->Start({[this, weak](std::string&& m, bool) {
                                  auto st = weak.lock();
                                  if (!st) return true;
                                  for (auto& out : script_(m)) {
                                    if (out == "<close>") {
                                      st->Close();
                                    } else {
                                      st->Send(out);
                                    }
                                  }
                                  return true;
                                },
                                [](uint16_t) { return std::string(); }, nullptr, nullptr});
                      std::lock_guard lk(mu_);
                      streams_.push_back(s);
                    }};
    server_ = std::move(*ws::WsServer::Listen(pool_, {}, {route}));
    thread_ = std::thread([this] { server_->Serve(); });
  }
  ~Peer() {
    server_->Stop();
    thread_.join();
    for (auto& s : streams_) s->Close();
    pool_.Stop();
  }
  std::string Url() const {
    return "ws://127.0.0.1:" + std::to_string(server_->Port()) + "/middleware";
  }

 private:
  Script script_;
  ws::IoPool pool_{1};
  std::unique_ptr<ws::WsServer> server_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::shared_ptr<ws::WsStream>> streams_;
};

std::vector<std::string> Welcome(const std::string& m) {
  if (m.rfind("0|", 0) == 0) return {"0|Welcome " + m.substr(2)};
  return {};
}

TEST(MiddlewareClient, DigestThroughWelcomedConnection) {
  std::string seen;
  Peer peer([&](const std::string& m) -> std::vector<std::string> {
    if (m.rfind("1|Digest|", 0) == 0) {
      seen = m;
      // An event frame before the reply is not taken for it.
      return {"2|DeviceInserted|{}", R"(1|Digest|{"ret":0,"msg":"","digest":"ZGln"})"};
    }
    return Welcome(m);
  });
  auto h = WebSocketClientHelper::New(peer.Url());
  ASSERT_TRUE(h) << h.error().message;
  mwapi::MiddlewareClient mw(**h);
  auto r = mw.Digest({"", "test data", "", ""});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->digest, "ZGln");
  EXPECT_EQ(seen, R"(1|Digest|{"alg":"","data":"test data","dataFormat":"","charset":""})");
}

TEST(MiddlewareClient, FailuresOfThePeer) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    Peer::Script script;
    std::string error;
  } cases[] = {
      {"never answers", [](const std::string&) { return std::vector<std::string>{}; },
       "等待应答超时"},
      {"closes", [](const std::string&) { return std::vector<std::string>{"<close>"}; },
       "websocket连接已断开"},
      {"no welcome", [](const std::string&) { return std::vector<std::string>{"0|Hello"}; },
       "消息错误"},
      {"other method",
       [](const std::string& m) {
         return m[0] == '0' ? Welcome(m) : std::vector<std::string>{R"(1|Other|{"ret":0})"};
       },
       "消息错误"},
      {"error reply",
       [](const std::string& m) {
         return m[0] == '0' ? Welcome(m)
                            : std::vector<std::string>{R"(1|Digest|{"ret":-1,"msg":"no key"})"};
       },
       "no key"},
  };
  for (auto& c : cases) {
    Peer peer(c.script);
    auto start = std::chrono::steady_clock::now();
    Error err;
    auto h = WebSocketClientHelper::New(peer.Url(), false, 500ms);
    if (!h) {
      err = h.error();
    } else {
      auto r = mwapi::MiddlewareClient(**h).Digest({});
      ASSERT_FALSE(r) << c.name;
      err = r.error();
    }
    EXPECT_EQ(err.message, c.error) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.name;
  }
}

TEST(MiddlewareClient, NobodyListening) {
  auto h = WebSocketClientHelper::New("ws://127.0.0.1:1/middleware");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message, "dial tcp 127.0.0.1:1: connect: Connection refused");
  EXPECT_FALSE(WebSocketClientHelper::New("wss://127.0.0.1:1/middleware"));
}

}  // namespace
}  // namespace mw::client
