// The P11 control binding through a host: on the test plug-in of the frame, whose methods
// run the binding's operations, and, for the events, on the P11 plug-in itself; both over the
// test control (testing/p11control).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/pluginhost/control_env.h"
#include "testing/pluginhost/plugin_host.h"
#include "testing/support/eventually.h"

namespace mw::testing::pluginhost {
namespace {

// "组件初始化错误"
constexpr const char* kInitError =
    "\xE7\xBB\x84\xE4\xBB\xB6\xE5\x88\x9D\xE5\xA7\x8B\xE5\x8C\x96\xE9\x94\x99\xE8\xAF\xAF";
constexpr const char* kEvent = R"(2|OnDeviceChange|{"ret":0,"msg":""})";

class P11Binding : public ControlEnv {
 protected:
  std::string Call(PluginHost& host, const std::string& request) {
    auto r = host.Handle(request.c_str());
    EXPECT_EQ(r.rc, 0) << request;
    return r.text.value_or("(null)");
  }
  // An export of the test control, once the automation layer has loaded it.
  template <class F>
  F ControlExport(const char* name) {
    void* lib = ::dlopen(MW_TEST_P11CONTROL, RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return nullptr;
    auto f = reinterpret_cast<F>(::dlsym(lib, name));
    ::dlclose(lib);
    return f;
  }
  int Fire(const char* name = "OnDeviceChange") {
    auto fire = ControlExport<p11control::FireEventFn>("MWTEST_P11FireEvent");
    return fire ? fire(name) : -1;
  }
  int LiveObjects() {
    auto live = ControlExport<p11control::LiveObjectsFn>("MWTEST_P11LiveObjects");
    return live ? live() : 0;
  }
};

TEST_F(P11Binding, AnUnregisteredControlAnswersTheInitErrorUntilItIsRegistered) {
  Script(kOneDevice);
  PluginHost host(MW_FRAME_TEST_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  const std::string failed = std::string("1|Count|{\"msg\":\"") + kInitError + "\",\"ret\":-1}\n";
  EXPECT_EQ(Call(host, "1|Count|"), failed);
  EXPECT_EQ(Call(host, "1|Count|"), failed);
  Register();
  EXPECT_EQ(Call(host, "1|Count|"), "1|Count|{\"count\":1,\"ret\":0}\n");
}

TEST_F(P11Binding, ControlErrorsGiveTheirCodeAndDescription) {
  Register();
  PluginHost host(MW_FRAME_TEST_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  // "设备忙" as the control's description; the code as it is, 0x80090016.
  Script(R"({"fail":{"GetDeviceCount":{"hr":-2146893802,"desc":"设备忙"}}})");
  EXPECT_EQ(Call(host, "1|Count|"), "1|Count|{\"msg\":\"设备忙\",\"ret\":-2146893802}\n");
  // Without a description the message is empty, not the one before.
  Script(R"({"fail":{"GetDeviceCount":{"hr":-2147467259}}})");
  EXPECT_EQ(Call(host, "1|Count|"), "1|Count|{\"msg\":\"\",\"ret\":-2147467259}\n");
  // A description GBK cannot hold reaches the host with "?" in its place.
  Script(R"({"fail":{"SelectSignCert":{"hr":-2147467259,"desc":"取消 ☃"}}})");
  EXPECT_EQ(Call(host, "1|SelectSign|"), "1|SelectSign|{\"msg\":\"取消 ?\",\"ret\":-2147467259}\n");
}

TEST_F(P11Binding, SelectionsGoWithTheirDevicesAndAreMadeAnew) {
  Register();
  Script(kOneDevice);
  PluginHost host(MW_FRAME_TEST_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  EXPECT_EQ(Call(host, "1|SelectSign|"), "1|SelectSign|{\"ret\":0}\n");
  EXPECT_EQ(Call(host, "1|SelectCrypt|"), "1|SelectCrypt|{\"ret\":0}\n");
  EXPECT_EQ(Call(host, "1|SelectDevice|"), "1|SelectDevice|{\"ret\":0}\n");
  EXPECT_EQ(Call(host, "1|Selections|"),
            "1|Selections|{\"cert\":\"E1\",\"device\":\"DEV1\",\"devices\":true,"
            "\"encrypt\":\"E1\",\"ret\":0,\"sign\":\"S1\"}\n");

  // The device turns invalid: every selection on it goes, the device count stays.
  Script(
      R"({"devices":[{"name":"Key","sn":"DEV1","valid":false,"certs":[{"sn":"S1","kind":"sign"}]}]})");
  EXPECT_EQ(Call(host, "1|Selections|"),
            "1|Selections|{\"cert\":\"\",\"device\":\"\",\"devices\":true,"
            "\"encrypt\":\"\",\"ret\":0,\"sign\":\"\"}\n");

  // The last device goes: nothing is kept; a new device is selected anew.
  Script(kOneDevice);
  EXPECT_EQ(Call(host, "1|SelectCert|"), "1|SelectCert|{\"ret\":0}\n");
  EXPECT_EQ(Call(host, "1|Selections|"),
            "1|Selections|{\"cert\":\"S1\",\"device\":\"DEV1\",\"devices\":true,"
            "\"encrypt\":\"\",\"ret\":0,\"sign\":\"\"}\n");
  Script(R"({"devices":[]})");
  EXPECT_EQ(Call(host, "1|Selections|"),
            "1|Selections|{\"cert\":\"\",\"device\":\"\",\"devices\":false,"
            "\"encrypt\":\"\",\"ret\":0,\"sign\":\"\"}\n");
  Script(R"({"devices":[{"sn":"DEV2","certs":[{"sn":"S2","kind":"sign"}]}]})");
  EXPECT_EQ(Call(host, "1|SelectSign|"), "1|SelectSign|{\"ret\":0}\n");
  EXPECT_EQ(Call(host, "1|Selections|"),
            "1|Selections|{\"cert\":\"S2\",\"device\":\"\",\"devices\":true,"
            "\"encrypt\":\"\",\"ret\":0,\"sign\":\"S2\"}\n");
  host.Close();
  EXPECT_EQ(LiveObjects(), 0);
}

class P11Events : public P11Binding {};

TEST_F(P11Events, ADeviceChangeReachesTheHostOnTheEventThreadWithTheKeptContext) {
  Register();
  EventLog::Clear();
  PluginHost host(MW_P11_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  std::string context = "ctx-1";
  HostCallbackInfo info{EventLog::OnEvent, context.c_str()};
  ASSERT_EQ(host.Initialize(&info), 0);
  context = "changed";  // the plug-in keeps its own copy
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return Fire() == 1; }));
  // The control's name for the event does not matter: one event for each call.
  EXPECT_EQ(Fire("Anything"), 1);
  ASSERT_TRUE(EventLog::WaitFor(2));
  const int threads = ThreadCount();

  // The second registration keeps the one thread and switches callback and context.
  HostCallbackInfo second{EventLog::OnEventB, nullptr};
  ASSERT_EQ(host.Initialize(&second), 0);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(Fire(), 1);
  ASSERT_TRUE(EventLog::WaitFor(3));
  auto events = EventLog::Events();
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].message, kEvent);
    EXPECT_EQ(events[i].zero, 0);
    EXPECT_EQ(events[i].context, i < 2 ? "ctx-1" : "");
    EXPECT_EQ(events[i].second, i == 2);
    EXPECT_NE(events[i].thread, std::this_thread::get_id());
    EXPECT_EQ(events[i].thread, events[0].thread);
  }
  // Methods run on the host's thread meanwhile.
  auto r = host.Handle("1|GetDeviceCount|{}");
  EXPECT_EQ(r.rc, 0);

  // Unloaded with the thread running: it ends, and the control's objects with it.
  host.Close();
  EXPECT_FALSE(ThreadRuns(events[0].tid));
  EXPECT_EQ(ThreadCount(), threads - 1);
  EXPECT_EQ(LiveObjects(), 0);
  EXPECT_EQ(Fire(), 0);
}

// The plug-in is never unloaded: its event thread is ended at the process's end, after the
// static destructors, and nothing leaks.
TEST_F(P11Events, TheProcessEndsWithThePluginLoadedAndItsThreadRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Register();
  auto run = [this] {
    static auto* host = new PluginHost(MW_P11_PLUGIN);
    HostCallbackInfo info{EventLog::OnEvent, "x"};
    if (host->Initialize(&info) != 0) std::_Exit(3);
    if (!mw::testing::support::Eventually([&] { return Fire() == 1; })) std::_Exit(4);
    if (!EventLog::WaitFor(1)) std::_Exit(5);
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(P11Events, WithoutAControlInitializeFailsUntilItIsRegistered) {
  PluginHost host(MW_P11_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  HostCallbackInfo info{EventLog::OnEvent, "x"};
  EXPECT_EQ(host.Initialize(&info), 1);
  EXPECT_EQ(host.Initialize(nullptr), 0);
  Register();
  EXPECT_EQ(host.Initialize(&info), 0);
}

TEST_F(P11Events, ManyEventsWhileAnotherThreadReRegisters) {
  Register();
  EventLog::Clear();
  PluginHost host(MW_P11_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  HostCallbackInfo a{EventLog::OnEvent, "A"};
  HostCallbackInfo b{EventLog::OnEventB, "B"};
  ASSERT_EQ(host.Initialize(&a), 0);
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return Fire() == 1; }));
  std::atomic<bool> stop{false};
  std::thread registrar([&] {
    for (int i = 0; !stop; ++i) {
      host.Initialize(i % 2 ? &a : &b);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  constexpr int kEvents = 1000;
  int fired = 1;
  for (; fired < kEvents; ++fired) ASSERT_EQ(Fire(), 1);
  EXPECT_TRUE(EventLog::WaitFor(kEvents, std::chrono::seconds(60)));
  stop = true;
  registrar.join();
  auto events = EventLog::Events();
  EXPECT_EQ(events.size(), static_cast<size_t>(kEvents));
  for (const auto& e : events) {
    EXPECT_EQ(e.message, kEvent);
    // Callback and context always as one registration gave them.
    EXPECT_EQ(e.context, e.second ? "B" : "A");
  }
}

}  // namespace
}  // namespace mw::testing::pluginhost
