#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "mwservice/common/cancel_signal.h"
#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"

namespace mw::pmr3::connect::channal::hid {
namespace {

using channal::testing::LinkRig;
using channal::testing::Pattern;
using channal::testing::TestRequest;
using channal::testing::TestResponse;
using mw::testing::pmr3terminal::Reply;
using namespace std::chrono_literals;

// A JSON text of exactly n bytes for the OpCode with a file of size bytes.
std::string JsonOfSize(size_t n, int op, size_t size) {
  std::string j =
      R"({"OpCode":)" + std::to_string(op) + R"(,"Length":)" + std::to_string(size) + R"(,"Pad":")";
  j += std::string(n - j.size() - 2, 'x') + "\"}";
  return j;
}

class Hid : public ::testing::Test {
 protected:
  explicit Hid(const char* lib = WYQHID_SOCKET_LIB)
      : env_("WYQHID_SOCKET", rig.terminal->HidSocket()), connector(lib_, lib) {}
  LinkRig rig;
  mw::testing::support::ScopedEnv env_;
  vx::HidVxLibrary lib_;
  HidConnector connector;
  ChannalHidVX ch{connector};
};

TEST_F(Hid, RequestBlocksWaitForAcknowledgements) {
  connector.Start();
  connector.Start();  // a second start does nothing
  // 108 bytes of header and JSON and a 3000-byte file: 4 blocks, the last zero-filled.
  std::string json = JsonOfSize(100, 1, 3000);
  std::string file = Pattern(3000, 3);
  TestRequest req(json, {file});
  TestResponse resp;
  ASSERT_TRUE(ch.Send(req, &resp));
  // Exactly 2048 bytes: 2 blocks and no fill.
  std::string json2 = JsonOfSize(1040, 1, 1000);
  TestRequest req2(json2, {Pattern(1000, 4)});
  ASSERT_TRUE(ch.Send(req2, &resp));
  auto got = rig.terminal->Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].blocks, 4);
  EXPECT_TRUE(got[0].zeroFill);
  EXPECT_EQ(got[0].files.at(0), file);
  EXPECT_EQ(got[0].raw.substr(3108), std::string(988, '\0'));
  EXPECT_EQ(got[1].blocks, 2);
  EXPECT_EQ(got[1].raw.size(), 2048u);
  // Every reply block was taken.
  for (int ack : rig.terminal->HidAcks()) EXPECT_EQ(ack, 1);

  // A block the terminal refuses fails the request; the next one is served.
  rig.terminal->RefuseBlock(2);
  auto st = ch.Send(req, &resp);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), kErrReceive);
  EXPECT_TRUE(ch.Send(req2, &resp));
}

TEST_F(Hid, EveryChannelNameIsOneDeviceServedInTurn) {
  connector.Start();
  ChannalHidVX other(connector);
  EXPECT_TRUE(ch.Open(nullptr));
  EXPECT_TRUE(ch.Close());
  std::vector<std::future<Status>> calls;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] {
      TestRequest req(R"({"OpCode":)" + std::to_string(300 + i) + "}");
      TestResponse resp;
      auto st = (i % 2 ? other : ch).Send(req, &resp);
      // Each caller gets back its own reply.
      if (st && resp.json["OpCode"] != 300 + i) return Status(Fail("someone else's reply"));
      return st;
    }));
  }
  for (auto& c : calls) {
    auto st = c.get();
    EXPECT_TRUE(st) << st.error();
  }
  EXPECT_EQ(rig.terminal->Requests().size(), 6u);
}

// A write alone returns only once its frame has been read from the request: the caller's
// request may be gone the moment it does.
TEST_F(Hid, WriteAloneHoldsItsCallerUntilTheRequestIsRead) {
  class SlowRequest : public TestRequest {
   public:
    SlowRequest(std::shared_future<void> go) : TestRequest(R"({"OpCode":10})"), go_(go) {}
    Result<std::vector<std::shared_ptr<channal::Source>>> GetAttachFiles() override {
      go_.wait();
      return TestRequest::GetAttachFiles();
    }

   private:
    std::shared_future<void> go_;
  };
  connector.Start();
  std::promise<void> go;
  auto written = std::async(std::launch::async, [&] {
    SlowRequest req(go.get_future().share());
    return ch.WriteMessage(req);
  });
  EXPECT_EQ(written.wait_for(200ms), std::future_status::timeout);
  go.set_value();
  ASSERT_EQ(written.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(written.get());
  ASSERT_TRUE(rig.terminal->WaitForRequests(1));
  EXPECT_EQ(rig.terminal->Requests()[0].text, R"({"OpCode":10})");
}

TEST_F(Hid, WriteAloneReturnsBeforeItsBlocksAndAFailedOneBlocksNothing) {
  connector.Start();
  rig.terminal->RefuseBlock(1);
  TestRequest lost(JsonOfSize(100, 1, 5000), {Pattern(5000)});
  ASSERT_TRUE(ch.WriteMessage(lost)) << "a write alone reports nothing";
  TestRequest req(R"({"OpCode":22})");
  TestResponse resp;
  ASSERT_TRUE(ch.Send(req, &resp));
  EXPECT_EQ(resp.json["OpCode"], 22);

  // A write without a response object is a write alone; the streamed reply comes to a reader.
  TestRequest start(R"({"OpCode":10})");
  rig.terminal->SetScript([](const auto&) { return Reply::Nothing(); });
  ASSERT_TRUE(ch.Send(start, nullptr));
  ASSERT_TRUE(rig.terminal->WaitForRequests(2));
  auto reader = std::async(std::launch::async, [&] {
    TestResponse r;
    auto st = ch.ReadMessage(r);
    return st ? r.content : st.error().What();
  });
  std::string frame = mw::testing::pmr3terminal::Frame(R"({"OpCode":11})");
  ASSERT_TRUE(rig.terminal->Push(frame));
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reader.get(), R"({"OpCode":11})");
}

TEST_F(Hid, StopAnswersTheWaitingCallers) {
  connector.Start();
  rig.terminal->SetScript([](const auto&) { return Reply::Nothing(); });
  auto waiting = std::async(std::launch::async, [&] {
    TestRequest req(R"({"OpCode":22})");
    TestResponse resp;
    return ch.Send(req, &resp);
  });
  ASSERT_TRUE(rig.terminal->WaitForRequests(1));
  auto queued = std::async(std::launch::async, [&] {
    TestResponse resp;
    return ch.ReadMessage(resp);
  });
  std::this_thread::sleep_for(50ms);
  connector.Stop();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(queued.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error().What(), kErrStopped);
  EXPECT_EQ(queued.get().error().What(), kErrStopped);
  TestRequest req(R"({"OpCode":22})");
  EXPECT_EQ(ch.WriteMessage(req).error().What(), kErrStopped);
}

// A terminal that never answers holds a caller no longer than its page or the idle limit: a
// queued caller leaves the queue, the read of the one being served is given up, and the
// device, opened again, serves the next call.
TEST_F(Hid, APageThatGoesOrTheIdleLimitEndsTheWait) {
  connector.Start();
  rig.terminal->SetScript([](const mw::testing::pmr3terminal::Request& r) {
    return r.opCode == 22 ? Reply::Json({{"OpCode", 22}}) : Reply::Nothing();
  });
  auto call = [&](std::shared_ptr<common::CancelSignal> page) {
    return std::async(std::launch::async, [this, page] {
      common::ScopedCancel scope(page);
      TestRequest req(R"({"OpCode":9})");
      TestResponse resp;
      return ch.Send(req, &resp);
    });
  };
  auto servedPage = std::make_shared<common::CancelSignal>();
  auto queuedPage = std::make_shared<common::CancelSignal>();
  auto served = call(servedPage);
  ASSERT_TRUE(rig.terminal->WaitForRequests(1));
  auto queued = call(queuedPage);
  EXPECT_EQ(queued.wait_for(100ms), std::future_status::timeout);
  queuedPage->Cancel();
  ASSERT_EQ(queued.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(queued.get().error().What(), common::kCancelled);
  EXPECT_EQ(served.wait_for(0s), std::future_status::timeout);
  servedPage->Cancel();
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(served.get().error().What(), common::kCancelled);

  TestRequest info(R"({"OpCode":22})");
  TestResponse resp;
  ASSERT_TRUE(ch.Send(info, &resp));
  EXPECT_EQ(resp.json["OpCode"], 22);

  connector.SetIdleLimit(300ms);
  auto idle = call(nullptr);
  ASSERT_EQ(idle.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(idle.get().error().What(), channal::kErrIdle);
  ASSERT_TRUE(ch.Send(info, &resp));
  EXPECT_EQ(rig.terminal->Requests().size(), 4u) << "the queued call never reached the terminal";
  EXPECT_EQ(rig.terminal->HidConnections(), 3);
  EXPECT_TRUE(rig.terminal->Errors().empty()) << ::testing::PrintToString(rig.terminal->Errors());
}

class HidWithoutLibrary : public Hid {
 protected:
  HidWithoutLibrary() : Hid("/nonexistent/pmr3/hid/VX/libWYQDll.so") {}
};

TEST_F(HidWithoutLibrary, EveryCallerIsToldAtOnce) {
  mw::testing::support::LogCapture log;
  connector.Start();
  std::vector<std::future<Status>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      TestRequest req(R"({"OpCode":22})");
      TestResponse resp;
      return ch.Send(req, &resp);
    }));
  }
  TestRequest req(R"({"OpCode":22})");
  EXPECT_TRUE(ch.WriteMessage(req)) << "a write alone is dropped, not answered";
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(c.get().error().What(), kErrLoad);
  }
  EXPECT_TRUE(log.WaitFor("pmr3 [ERROR] LoadHidVX can not load HID VX:-1"));
  EXPECT_EQ(rig.terminal->HidConnections(), 0);
}

class HidWithoutRead : public Hid {
 protected:
  HidWithoutRead() : Hid(WYQHID_NOREAD_LIB) {}
};

TEST_F(HidWithoutRead, AMissingExportFailsTheCallNotTheProcess) {
  connector.Start();
  TestRequest req(R"({"OpCode":22})");
  TestResponse resp;
  auto st = ch.Send(req, &resp);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), kErrReceive) << "no acknowledgement can be read";
}

TEST(HidLibPath, IsBelowTheProgramFolderNotTheWorkingFolder) {
  platform::SetExecutablePathForTesting("/opt/zavro/mwservice");
  EXPECT_EQ(DefaultHidLibPath(), "/opt/zavro/pmr3/hid/VX/libWYQDll.so");
  platform::SetExecutablePathForTesting("");
}

}  // namespace
}  // namespace mw::pmr3::connect::channal::hid
