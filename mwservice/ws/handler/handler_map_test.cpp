#include "mwservice/ws/handler/handler_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "mwservice/ws/handler/method_tables.h"
#include "testing/wsclient/fake_stream.h"
#include "testing/wsclient/test_methods.h"

namespace mw::ws::handler {
namespace {

using namespace std::chrono_literals;

const std::string kFormat = R"({"ret":-535822330,"msg":"消息格式错误"})";
const std::string kUnknown = R"({"ret":-535822335,"msg":"消息错误"})";
const std::string kPanic = R"({"ret":-535822329,"msg":"执行请求出现异常"})";

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    testing::wsclient::FillTestTable(table_);
    conn_ = *ws::Connection::InitConnection(std::make_shared<testing::wsclient::FakeStream>());
  }
  std::string Send(std::string_view frame) {
    RequestContext ctx;
    ctx.connection = conn_;
    return table_.HandleRequest(ctx, std::string(frame));
  }
  HandlerMap table_;
  std::shared_ptr<ws::Connection> conn_;
};

TEST_F(Dispatch, FramesOfBothProtocols) {
  struct Case {
    int versionBefore;
    std::string frame;
    std::string reply;
    int versionAfter;
  };
  const Case cases[] = {
      {0, "", "1|unknown|" + kFormat, 0},
      {0, "0", "1|unknown|" + kFormat, 0},
      {0, "x", "1|unknown|" + kFormat, 0},
      {0, "2|insertDevice|{}", "1|unknown|" + kFormat, 0},
      {1, "3|Progress|{}", "1|unknown|" + kFormat, 1},
      {0, "11|Echo|x", "1|unknown|" + kFormat, 0},
      // Welcomes.
      {0, R"(0|{"name":"p","time":5,"version":1,"Extra":[1, 2]})",
       R"(0|Welcome {"name":"p","time":5,"version":1,"Extra":[1, 2]})", 1},
      {2, R"(0|{"name":"p","time":5})", R"(0|Welcome {"name":"p","time":5})", 1},
      {0, R"(0|{"NAME":"p","time":-5,"version":2,"x":1})",
       R"(0|Welcome {"name":"p","time":-5,"version":2,"acceptVersion":2,"error":""})", 2},
      {1, R"(0|{"name":"p<","time":5,"version":3})",
       R"(0|Welcome {"name":"p\u003c","time":5,"version":3,"acceptVersion":0,"error":"不支持的协议版本v3"})",
       1},
      // Protocol 1.
      {1, "1|Nope|x", "1|Nope|" + kUnknown, 1},
      {0, "1|Echo|a|b||c", "1|Echo|a|b||c", 0},
      {1, "1|Echo", "1|Echo|", 1},
      {1, "1|Echo|", "1|Echo|", 1},
      // Parameters on both sides of what a string holds in place.
      {1, "1|Echo|" + std::string(15, 'a'), "1|Echo|" + std::string(15, 'a'), 1},
      {1, "1|Echo|" + std::string(16, 'b'), "1|Echo|" + std::string(16, 'b'), 1},
      {1, "1|Throw|x", "1|Throw|" + kPanic, 1},
      {1, "1|TextError", R"(1|TextError|{"ret":-1,"msg":"plain failure"})", 1},
      {1, "1|ProgramError", R"(1|ProgramError|{"ret":-535822334,"msg":"参数格式错误"})", 1},
      {1, "1|Header|{\"id\":\"1\"}", R"(1|Header|{"version":1,"id":"-"})", 1},
      // Protocol 2.
      {2, R"(1|Echo|{"id":"7"}|p|q)", R"(1|Echo|{"id":"7"}|p|q)", 2},
      {2, R"(1|Echo|{"id":"7"})", R"(1|Echo|{"id":"7"}|)", 2},
      {2, R"(1|Echo|{"id":"7"}|)" + std::string(15, 'd'),
       R"(1|Echo|{"id":"7"}|)" + std::string(15, 'd'), 2},
      {2, R"(1|Echo|{"id":"7"}|)" + std::string(16, 'e'),
       R"(1|Echo|{"id":"7"}|)" + std::string(16, 'e'), 2},
      {2, R"(1|Echo|{"id":7}|p)", R"(1|Echo|{"id":""}|)" + kFormat, 2},
      {2, R"(1|Echo|not json|p)", R"(1|Echo|{"id":""}|)" + kFormat, 2},
      {2, "1|Echo", "1|Echo|" + kPanic, 2},
      {2, R"(1|Nope|{"id":"a"})", R"(1|Nope|{"id":"a"}|)" + kUnknown, 2},
      {2, R"(1|Throw|{"id":"z"}|x)", R"(1|Throw|{"id":"z"}|)" + kPanic, 2},
      {2, R"(1|Header|{"ID":"q\"<"})",
       R"(1|Header|{"id":"q\"\u003c"}|{"version":2,"id":"q\"\u003c"})", 2},
  };
  for (const auto& c : cases) {
    conn_->SetVersion(c.versionBefore);
    EXPECT_EQ(Send(c.frame), c.reply) << c.frame;
    EXPECT_EQ(conn_->Version(), c.versionAfter) << c.frame;
  }
}

TEST_F(Dispatch, UnreadableWelcomeGivesValidJson) {
  for (std::string frame :
       {"0|", R"(0|{"name":"a|b"})", R"(0|{"name":"p","time":"5"})", R"(0|{"name":"ab)",
        R"(0|{"name":x"})", "0|[1,", R"(0|{"version":1.5})"}) {
    conn_->SetVersion(2);
    std::string reply = Send(frame);
    ASSERT_EQ(reply.rfind("0|Welcome {\"error\": \"", 0), 0u) << reply;
    auto v = json::Parse(reply.substr(10));
    ASSERT_TRUE(v) << reply;
    ASSERT_TRUE((*v)["error"].is_string());
    EXPECT_FALSE((*v)["error"].get<std::string>().empty());
    EXPECT_EQ(conn_->Version(), 2);
  }
  // A message holding quotes and a backslash stays one JSON string.
  EXPECT_EQ(WelcomeErrorFrame(R"(bad "x" \ y)"), R"(0|Welcome {"error": "bad \"x\" \\ y"})");
}

// Whichever way the call ends, a parameter text that names a secret member keeps none of
// its bytes in its buffer; one without keeps its text.
TEST_F(Dispatch, ParametersWithASecretAreWipedWhenTheCallEnds) {
  struct Case {
    std::string frame;
    bool secret;
  };
  const Case cases[] = {
      {R"(1|Echo|{"sn":"1","password":"my-long-pin-0123456789"})", true},
      {R"(1|Throw|{"NewPassword" : "my-long-pin-0123456789"})", true},
      {R"(1|Echo|{"pass\u0077ord":"my-long-pin-0123456789"})", true},
      {R"(1|Echo|{"pin":"12"})", true},
      {R"(1|Echo|{"data":"password is not a key here, 0123456789"})", false},
  };
  for (const auto& c : cases) {
    conn_->SetVersion(1);
    RequestContext ctx;
    ctx.connection = conn_;
    table_.HandleRequest(ctx, c.frame);
    if (!c.secret) {
      EXPECT_EQ("1|Echo|" + ctx.param, c.frame);
      continue;
    }
    std::string_view buffer(ctx.param.data(), ctx.param.capacity());
    EXPECT_TRUE(ctx.param.empty()) << c.frame;
    EXPECT_EQ(buffer.find_first_not_of('\0'), std::string_view::npos) << c.frame;
  }
}

TEST_F(Dispatch, ProgressFramesAndAnswers) {
  RequestContext c;
  c.name = "Progress";
  c.version = 1;
  EXPECT_EQ(*c.CreateProgressMessage("{\"p\":1}"), "3|Progress|{\"p\":1}");
  EXPECT_EQ(*c.ReadProgressMessage("3|Other|d"), "d");
  EXPECT_EQ(*c.ReadProgressMessage("1|Progress|d"), "d");
  for (const char* bad : {"1|Other|d", "3|Progress", "3|Progress|a|b"}) {
    auto r = c.ReadProgressMessage(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "进度回应数据格式不正确");
  }
  c.version = 2;
  c.header = RequestHeader{"id1"};
  EXPECT_EQ(*c.CreateProgressMessage("x"), R"(3|Progress|{"id":"id1"}|x)");
  EXPECT_EQ(c.ReadProgressMessage(R"(3|Progress|{"id":"id1"}|d|)").error().message,
            "进度回应数据格式不正确");
  EXPECT_EQ(*c.ReadProgressMessage(R"(3|Progress|{"id":"id1"}|d)"), "d");
  EXPECT_EQ(c.ReadProgressMessage(R"(3|Progress|{"id":"x"}|d)").error().message,
            "进度回应数据中Id头不正确");
  EXPECT_FALSE(c.ReadProgressMessage(R"(3|Progress|{"id":1}|d)"));
  EXPECT_EQ(c.ReadProgressMessage("3|Progress|d").error().message, "进度回应数据格式不正确");
}

TEST(Frames, EventMessages) {
  struct Data {
    std::string deviceName;
    std::string deviceId;
    MW_JSON(Data, MW_F(deviceName), MW_F(deviceId))
  };
  EXPECT_EQ(*CreateEventMessage("insertDevice", Data{"K<1", ""}),
            R"(2|insertDevice|{"deviceName":"K\u003c1","deviceId":""})");
  EXPECT_EQ(*CreateEventMessage("OnDeviceChange"), "2|OnDeviceChange");
  EXPECT_FALSE(CreateEventMessage("reload", std::nan("")));
}

TEST(Frames, SubPackets) {
  struct Case {
    std::string count, index;
    std::string steps;  // what ran
    bool complete;
    std::string error;
  };
  const Case cases[] = {
      {"1", "0", "FZ", true, ""},
      {"3", "0", "F", false, ""},
      {"3", "1", "A", false, ""},
      {"3", "2", "AZ", true, ""},
      {"0", "0", "", false, "错误的分片数量"},
      {"", "", "", false, "错误的分片数量"},
      {"3", "3", "", false, "错误的分片索引"},
      {"3", "-1", "", false, "错误的分片索引"},
      {"x", "0", "", false, "invalid decimal number \"x\""},
  };
  for (const auto& c : cases) {
    std::string ran;
    auto r = DoSubPacket(
        SubPacketRequest{c.count, c.index},
        [&]() -> Status {
          ran += 'F';
          return {};
        },
        [&]() -> Status {
          ran += 'A';
          return {};
        },
        [&]() -> Status {
          ran += 'Z';
          return {};
        });
    EXPECT_EQ(ran, c.steps) << c.count << "/" << c.index;
    if (c.error.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.complete);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // A failing step stops the sequence.
  std::string ran;
  auto r = DoSubPacket(
      SubPacketRequest{"1", "0"},
      [&]() -> Status {
        ran += 'F';
        return Fail("请求分包操作未发送初始包");
      },
      [&]() -> Status { return {}; },
      [&]() -> Status {
        ran += 'Z';
        return {};
      });
  EXPECT_EQ(ran, "F");
  EXPECT_EQ(r.error().message, "请求分包操作未发送初始包");
  // The keys are strings; a number is the wrong type.
  SubPacketRequest sp;
  EXPECT_FALSE(json::Unmarshal(R"({"subPacketCnt":3})", sp));
}

TEST(Locks, ExclusiveRunsAloneAndOtherTablesGoOn) {
  testing::wsclient::TestMethodStats stats;
  HandlerMap a, b;
  testing::wsclient::FillTestTable(a, &stats);
  testing::wsclient::FillTestTable(b);
  auto conn = *ws::Connection::InitConnection(std::make_shared<testing::wsclient::FakeStream>());
  auto call = [&](HandlerMap& t, std::string frame) {
    RequestContext ctx;
    ctx.connection = conn;
    return t.HandleRequest(ctx, frame);
  };
  std::vector<std::thread> th;
  for (int i = 0; i < 4; ++i) th.emplace_back([&] { call(a, "1|Sleep|400"); });
  while (stats.running < 4) std::this_thread::sleep_for(1ms);
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration exclusiveEnd{};
  th.emplace_back([&] {
    call(a, "1|Exclusive|150");
    exclusiveEnd = std::chrono::steady_clock::now() - start;
  });
  std::this_thread::sleep_for(100ms);  // the exclusive call waits for the lock by now
  // New calls wait behind the waiting exclusive call (writers are preferred).
  std::chrono::steady_clock::duration lateEnd{};
  th.emplace_back([&] {
    call(a, "1|Sleep|10");
    lateEnd = std::chrono::steady_clock::now() - start;
  });
  // Another table is not held.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(call(b, "1|Sleep|0"), R"(1|Sleep|{"ret":0})");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  for (auto& t : th) t.join();
  EXPECT_FALSE(stats.overlapWithExclusive);
  EXPECT_EQ(stats.maxRunning, 4);
  EXPECT_GE(exclusiveEnd, 400ms);  // waited for the running calls, then ran its 150 ms
  EXPECT_GT(lateEnd, exclusiveEnd);
  // A throwing method releases the lock.
  EXPECT_EQ(call(a, "1|Throw"), "1|Throw|" + kPanic);
  EXPECT_EQ(call(a, "1|Exclusive|0"), R"(1|Exclusive|{"ret":0})");
}

TEST(MethodTables, NamesAndExclusiveReload) {
  MethodTables t;
  EXPECT_EQ(t.mw.Names().size(), 118u);
  EXPECT_EQ(t.p11.Names().size(), 107u);
  EXPECT_EQ(t.seal.Names().size(), 33u);
  EXPECT_EQ(t.webseal.Names().size(), 15u);
  EXPECT_EQ(t.webpdf.Names().size(), 2u);
  EXPECT_EQ(t.pmr3.Names().size(), 23u);
  EXPECT_EQ(t.connectCom.Names(), std::vector<std::string>{"ComTransmitDataSyn"});
  EXPECT_TRUE(t.mw.IsExclusive("Reload"));
  for (auto* table : {&t.p11, &t.seal, &t.webseal, &t.webpdf, &t.pmr3, &t.connectCom}) {
    for (const auto& n : table->Names()) EXPECT_FALSE(table->IsExclusive(n)) << n;
  }
  EXPECT_FALSE(t.p11.Add("Reload", [](RequestContext&) { return std::string(); }));
  ASSERT_TRUE(t.p11.Add("UILogin", [](RequestContext&) { return std::string("p11 login"); }));
  EXPECT_FALSE(t.p11.Add("UILogin", [](RequestContext&) { return std::string(); }));
  ASSERT_TRUE(t.mw.Add("GetDeviceInfo", [](RequestContext&) { return std::string("mw"); }));
  ASSERT_TRUE(t.pmr3.Add("GetDeviceInfo", [](RequestContext&) { return std::string("pmr3"); }));

  auto conn = *ws::Connection::InitConnection(std::make_shared<testing::wsclient::FakeStream>());
  auto call = [&](HandlerMap& table, std::string frame) {
    RequestContext ctx;
    ctx.connection = conn;
    return table.HandleRequest(ctx, frame);
  };
  EXPECT_EQ(call(t.p11, "1|Reload"), "1|Reload|" + kUnknown);
  EXPECT_EQ(call(t.p11, "1|uilogin"), "1|uilogin|" + kUnknown);
  EXPECT_EQ(call(t.p11, "1|UILogin"), "1|UILogin|p11 login");
  EXPECT_EQ(call(t.mw, "1|GetDeviceInfo"), "1|GetDeviceInfo|mw");
  EXPECT_EQ(call(t.pmr3, "1|GetDeviceInfo"), "1|GetDeviceInfo|pmr3");
  // Listed but not built yet: answered like an unknown name.
  EXPECT_EQ(call(t.mw, "1|GetCerts"), "1|GetCerts|" + kUnknown);
}

}  // namespace
}  // namespace mw::ws::handler
