// The bare device-change frame of the p11 pages over real websocket connections, with soft
// keys plugged and pulled while the service runs.
#include "mwservice/ws/handler/p11/sessions.h"

#include <gtest/gtest.h>

#include "mwservice/ws/handler/p11/p11_test_support.h"

namespace mw::ws::handler::p11::testing {
namespace {

using namespace std::chrono_literals;

class P11DeviceEvents : public P11KeyTest {
 protected:
  void SetUp() override {
    P11KeyTest::SetUp();
    handler::mwapi::EventManager::WaitDeviceInsertAndRemove();
  }
  // The next frame of the page is exactly the bare event, and no other follows soon.
  static void ExpectOneDeviceChange(mw::testing::wsclient::MwPage& page) {
    auto frame = page.Client().ReadFrame(10s);
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_EQ(frame->opcode, ws::Opcode::Text);
    EXPECT_EQ(frame->payload, kDeviceChangeFrame);
    EXPECT_TRUE(page.NoEventWithin(300ms));
  }
  static void ExpectMwEvent(mw::testing::wsclient::MwPage& page, const std::string& name) {
    auto e = page.NextEvent(10s);
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(e->name, name);
  }
};

TEST_F(P11DeviceEvents, EachP11PageGetsOneFramePerInsertAndRemovalAndAnMwPageNone) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "k1 sign"}}, false);
  Load();
  P11TestService p11;
  mw::ws::handler::mwapi::testing::MwTestService mw;
  auto a = p11.Connect(), b = p11.Connect(), gone = p11.Connect(), m = mw.Connect();
  ASSERT_TRUE(a && b && gone && m);
  // A page is listed once its loop runs: its first call has been answered.
  for (auto* page : {a.get(), b.get(), gone.get()}) {
    ASSERT_TRUE(page->Call("GetDeviceCount"));
  }
  ASSERT_TRUE(m->Call("GetDevices"));

  Plug("a", "k1");
  ExpectOneDeviceChange(*a);
  ExpectOneDeviceChange(*b);
  ExpectOneDeviceChange(*gone);
  ExpectMwEvent(*m, "insertDevice");
  EXPECT_EQ(LogLines("websocket [EVENT] DeviceInsertAndRemove eventType:1(设备插入),data:{KeyA "
                     "<Device KeyA(hDev:"),
            1u);

  // A page that has gone is no longer served; the others still get the frame.
  gone.reset();
  Unplug("a", "k1");
  ExpectOneDeviceChange(*a);
  ExpectOneDeviceChange(*b);
  ExpectMwEvent(*m, "removeDevice");
  EXPECT_TRUE(m->NoEventWithin(300ms));
  EXPECT_EQ(LogLines("websocket [EVENT] DeviceInsertAndRemove eventType:2(设备拔出),data:{KeyA "
                     "<nil>}"),
            1u);
}

}  // namespace
}  // namespace mw::ws::handler::p11::testing
