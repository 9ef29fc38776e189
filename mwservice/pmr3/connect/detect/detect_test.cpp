// Terminal arrivals: the model table, the notify over USB arrivals (a scripted source, and the
// udev monitor where it works), and the detector on a fake clock and a fake notify, asking the
// fake terminal for its device information.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "mwservice/pmr3/connect/detect/device_detect.h"
#include "mwservice/pmr3/connect/detect/device_notify.h"
#include "mwservice/pmr3/connect/detect/terminal.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::pmr3::connect::detect {
namespace {

using mw::testing::support::Eventually;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
namespace term = mw::testing::pmr3terminal;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(MatchModel, FirstRowThatMatchesWins) {
  const std::pair<const char*, int> cases[] = {
      {"", 0},
      {"VID_18D1&PID_D002", 1},
      {"VID_1F3A&PID_1001", 2},
      {"VID_0471&PID_0007", 3},
      {"VID_2B20&PID_0200", 4},
      {"VID_0416&PID_5031", 5},
      {"VID_0E8D&PID_201D", 6},
      {"vid_0e8d&pid_201d", 6},
      {"USB\\VID_2B20&PID_0200\\5&1A2B", 4},
      // Two ids in one text: the table's order decides, not the text's.
      {"VID_0416&PID_5031 VID_1F3A&PID_1001", 2},
      {"VID_18D1&PID_D003", 0},
      {"VID_18D1 PID_D002", 0},
      {"VID_18D1&PID_D00", 0},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(MatchModel(name), id) << name;
}

// A source of arrivals that the test drives; the wrapper owns it, the test keeps its state.
struct ArrivalsState {
  std::mutex mu;
  platform::usb::DeviceArrivals::Callback cb;
  int starts = 0, stops = 0;
  std::string fail;
};
class ScriptedArrivals : public platform::usb::DeviceArrivals {
 public:
  explicit ScriptedArrivals(std::shared_ptr<ArrivalsState> s) : s_(std::move(s)) {}
  tl::expected<void, std::string> Start(Callback cb) override {
    std::lock_guard l(s_->mu);
    if (!s_->fail.empty()) return tl::unexpected(s_->fail);
    ++s_->starts;
    s_->cb = std::move(cb);
    return {};
  }
  void Stop() override {
    std::lock_guard l(s_->mu);
    ++s_->stops;
    s_->cb = nullptr;
  }

 private:
  std::shared_ptr<ArrivalsState> s_;
};

class Wrapper : public ::testing::Test {
 protected:
  void Arrive(const std::string& text) {
    std::lock_guard l(state->mu);
    ASSERT_TRUE(state->cb) << "the source is not started";
    state->cb(text);
  }
  std::future<int>& WaitAsync() {
    return waiters_.emplace_back(
        std::async(std::launch::async, [this] { return notify.WaitDevice(); }));
  }
  // Before the notify: it goes first and wakes a waiter that a failed check left behind.
  std::deque<std::future<int>> waiters_;
  std::shared_ptr<ArrivalsState> state = std::make_shared<ArrivalsState>();
  DeviceNotifyWrapper notify{std::make_unique<ScriptedArrivals>(state)};
};

TEST_F(Wrapper, RegisterStartsTheSourceOnce) {
  ASSERT_TRUE(notify.Register());
  ASSERT_TRUE(notify.Register());
  EXPECT_EQ(state->starts, 1);
  ASSERT_TRUE(notify.UnRegister());
  ASSERT_TRUE(notify.UnRegister());
  EXPECT_EQ(state->stops, 1);
  ASSERT_TRUE(notify.Register());
  EXPECT_EQ(state->starts, 2);
}

TEST_F(Wrapper, ASourceThatCannotStartFailsRegister) {
  mw::testing::support::LogCapture log;
  state->fail = "udev monitor: Permission denied";
  auto st = notify.Register();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), kErrRegisterDevices);
  EXPECT_TRUE(log.Contains("pmr3 [ERROR] DeviceNotifyWrapper udev monitor: Permission denied"));
}

TEST_F(Wrapper, ArrivalsMergeAndOnlyTerminalsWake) {
  ASSERT_TRUE(notify.Register());
  Arrive("VID_0416&PID_5031");
  Arrive("vid_1f3a&pid_1001");
  Arrive("VID_046D&PID_C52B");  // not a terminal: neither wakes nor replaces the last id
  EXPECT_EQ(notify.WaitDevice(), 2);

  auto& waiter = WaitAsync();
  Arrive("VID_046D&PID_C52B");
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  Arrive("VID_18D1&PID_D002");
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 1);
}

TEST_F(Wrapper, UnRegisterWakesTheWaiterWithNoId) {
  ASSERT_TRUE(notify.Register());
  Arrive("VID_0E8D&PID_201D");
  EXPECT_EQ(notify.WaitDevice(), 6);
  auto& waiter = WaitAsync();
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(notify.UnRegister());
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_LE(waiter.get(), 0);
  EXPECT_LE(notify.WaitDevice(), 0) << "stopped, it answers at once";

  // Registered again, it waits for the next arrival.
  ASSERT_TRUE(notify.Register());
  auto& again = WaitAsync();
  EXPECT_EQ(again.wait_for(50ms), std::future_status::timeout);
  Arrive("VID_2B20&PID_0200");
  ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(again.get(), 4);
}

TEST(UdevNotify, RegistersAndUnRegistersTheRealMonitor) {
  if (!std::filesystem::exists("/run/udev")) GTEST_SKIP() << "no /run/udev: udev does not run here";
  std::future<int> waiter;  // before the notify, which wakes it when a check fails
  DeviceNotifyWrapper notify;
  if (auto st = notify.Register(); !st)
    GTEST_SKIP() << "the udev monitor cannot be made here: " << st.error();
  waiter = std::async(std::launch::async, [&] { return notify.WaitDevice(); });
  auto begin = Steady::now();
  ASSERT_TRUE(notify.UnRegister());
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_LE(waiter.get(), 0);
  EXPECT_LT(Steady::now() - begin, 1s);
}

// Time that moves only when the test moves it; a sleeper wakes once its deadline is reached
// or the detector stops.
class FakeClock : public DetectClock {
 public:
  Steady::time_point Now() override {
    std::lock_guard l(mu_);
    return now_;
  }
  std::chrono::system_clock::time_point WallNow() override {
    std::lock_guard l(mu_);
    return wallStart +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
  }
  void Sleep(std::chrono::nanoseconds d, std::stop_token stop) override {
    std::unique_lock l(mu_);
    auto it = deadlines_.insert(now_ + d);
    cv_.notify_all();
    cv_.wait(l, stop, [&] { return now_ >= *it; });
    deadlines_.erase(it);
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard l(mu_);
    now_ += d;
    cv_.notify_all();
  }
  // Moves to the earliest deadline still ahead, once a sleeper has one.
  bool AdvanceToNext() {
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, 10s, [&] { return PendingLocked() > 0; })) return false;
    now_ = *deadlines_.upper_bound(now_);
    cv_.notify_all();
    return true;
  }
  // Sleepers whose deadline is still ahead.
  size_t Pending() {
    std::lock_guard l(mu_);
    return PendingLocked();
  }
  std::chrono::nanoseconds Elapsed() {
    std::lock_guard l(mu_);
    return now_ - start_;
  }
  std::chrono::system_clock::time_point wallStart;

 private:
  size_t PendingLocked() {
    return static_cast<size_t>(std::distance(deadlines_.upper_bound(now_), deadlines_.end()));
  }
  std::mutex mu_;
  std::condition_variable_any cv_;
  const Steady::time_point start_ = Steady::time_point(1000h);
  Steady::time_point now_ = start_;
  std::multiset<Steady::time_point> deadlines_;
};

// Hands out the ids the test feeds, one a wait; 0 once unregistered.
class FakeNotify : public DeviceNotify {
 public:
  Status Register() override {
    std::lock_guard l(mu_);
    ++registers;
    if (!registerError.empty()) return Fail(registerError);
    return {};
  }
  Status UnRegister() override {
    std::lock_guard l(mu_);
    ++unregisters;
    stopped_ = true;
    cv_.notify_all();
    return {};
  }
  int WaitDevice() override {
    std::unique_lock l(mu_);
    ++waits_;
    cv_.notify_all();
    cv_.wait(l, [&] { return stopped_ || !ids_.empty(); });
    if (stopped_) return 0;
    int id = ids_.front();
    ids_.pop_front();
    return id;
  }
  void Feed(int id) {
    std::lock_guard l(mu_);
    ids_.push_back(id);
    cv_.notify_all();
  }
  // Until WaitDevice has been entered n times: the detector is done with the ids before.
  bool WaitForWaits(int n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 10s, [&] { return waits_ >= n; });
  }
  int Waits() {
    std::lock_guard l(mu_);
    return waits_;
  }
  std::string registerError;
  int registers = 0, unregisters = 0;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> ids_;
  int waits_ = 0;
  bool stopped_ = false;
};

std::shared_ptr<handler::ConnectHandler> NoTerminal() {
  return std::make_shared<handler::ConnectHandler>(Fail("no terminal here"));
}

class Detect : public ::testing::Test {
 protected:
  Detect() {
    // 2024-03-05 10:20:30 UTC
    clock->wallStart = std::chrono::system_clock::from_time_t(1709634030);
  }
  // A detector on the fake clock and notify whose waiting task is past its start delay, and
  // the fake time 250 ms later.
  std::unique_ptr<DeviceDetect> Start(
      std::function<std::shared_ptr<handler::ConnectHandler>()> handler) {
    DetectOptions o;
    o.clock = clock;
    o.handler = std::move(handler);
    auto d = std::make_unique<DeviceDetect>(notify, o);
    d->RunWaitRoutine();
    EXPECT_TRUE(Eventually([&] { return clock->Pending() == 1; }));
    clock->Advance(1999ms);
    EXPECT_EQ(clock->Pending(), 1u) << "the first wait comes 2 s after the start";
    EXPECT_EQ(notify->Waits(), 0);
    clock->Advance(1ms);
    EXPECT_TRUE(notify->WaitForWaits(1));
    clock->Advance(250ms);
    return d;
  }
  // Feeds the next id and waits until the detector has taken it.
  void Arrive(int id) {
    int before = notify->Waits();
    notify->Feed(id);
    ASSERT_TRUE(notify->WaitForWaits(before + 1));
  }
  mw::testing::support::LogCapture log;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeNotify> notify = std::make_shared<FakeNotify>();
};

TEST_F(Detect, ArrivalsSoonAfterTheLastActedOnAreIgnored) {
  mw::testing::support::ScopedTz tz("CST-8");
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> after;  // of the first arrival; ids 1, 2, ...
    std::vector<int> actedOn;
  };
  const Case cases[] = {
      {"4.9 s ignored, 5.0 s acted on", {0ms, 4900ms, 5000ms}, {1, 3}},
      // The window runs from the last arrival acted on, not from the last one ignored.
      {"every 3 s", {0ms, 3000ms, 6000ms, 9000ms, 12000ms}, {1, 3, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mw::testing::support::LogCapture caseLog;
    clock = std::make_shared<FakeClock>();
    clock->wallStart = std::chrono::system_clock::from_time_t(1709634030);
    notify = std::make_shared<FakeNotify>();
    auto d = Start(NoTerminal);
    d->GetDeviceInfoRetryTimes = 1;
    EXPECT_FALSE(d->LastDeviceEvent());
    const auto first = clock->Now();
    std::chrono::milliseconds at{0};
    for (size_t i = 0; i < c.after.size(); ++i) {
      clock->Advance(c.after[i] - at);
      at = c.after[i];
      Arrive(static_cast<int>(i) + 1);
    }
    // Each arrival's task starts on a thread of its own, in no fixed order.
    EXPECT_TRUE(Eventually([&] {
      return Count(caseLog.Text(), "pmr3 runCallback detect device id=") >= c.actedOn.size();
    }));
    auto text = caseLog.Text();
    for (size_t i = 0; i < c.after.size(); ++i) {
      int id = static_cast<int>(i) + 1;
      std::string n = std::to_string(id);
      bool acted = std::count(c.actedOn.begin(), c.actedOn.end(), id) > 0;
      EXPECT_EQ(Count(text, "pmr3 runWaitRoutine device id=" + n + "\n"), 1u) << id;
      EXPECT_EQ(Count(text, "pmr3 RunWaitRoutine fire device event, deviceId=" + n + ","),
                acted ? 1u : 0u)
          << id;
      EXPECT_EQ(Count(text,
                      "pmr3 RunWaitRoutine fire device event in 5 seconds, ignore this "
                      "event, deviceId=" +
                          n + "\n"),
                acted ? 0u : 1u)
          << id;
    }
    EXPECT_EQ(Count(text, "pmr3 runCallback detect device id="), c.actedOn.size());
    EXPECT_EQ(d->LastDeviceEvent(), first + c.after[c.actedOn.back() - 1]);
    // The wall time of the first, in local time with its fraction and zone.
    EXPECT_TRUE(caseLog.Contains(
        "fire device event, deviceId=1, at time 2024-03-05 18:20:32.25 +0800 CST\n"));
    d->Stop();
  }
}

TEST_F(Detect, StopEndsTheRoutineAndNothingStartsAfter) {
  auto d = Start(NoTerminal);
  Arrive(1);
  ASSERT_TRUE(Eventually([&] { return clock->Pending() == 1; })) << "the 3 s pause";
  d->Stop();
  EXPECT_EQ(notify->unregisters, 1);
  EXPECT_EQ(clock->Pending(), 0u);
  EXPECT_FALSE(log.Contains("GetDeviceInfo error")) << "stopped in the pause before the ask";
  d->RunWaitRoutine();
  EXPECT_EQ(notify->Waits(), 2);
  EXPECT_EQ(clock->Pending(), 0u);
}

// The fake terminal's app on an adb link.
class DetectWithTerminal : public Detect {
 protected:
  DetectWithTerminal() {
    config::PmrConfig cfg;
    cfg.connect.emplace();
    cfg.connect->channalType = "adb";
    cfg.connect->adbChannal = config::AdbChannalConfig{channal::testing::FreePort(), 20000};
    auto m = std::make_unique<handler::ChannalManager>(std::move(cfg), connector_,
                                                       [] { return nullptr; });
    m->retryPause = 10ms;
    handler_ = std::make_shared<handler::ConnectHandler>(std::move(m));
  }
  std::unique_ptr<DeviceDetect> Start() {
    return Detect::Start([h = handler_] { return h; });
  }
  // The terminal closes the link on the first `refused` asks and answers the others with sn.
  void Answer(int refused, std::string sn) {
    rig.terminal->SetScript([this, refused, sn](const term::Request& r) {
      if (r.opCode == 22 && ++asked_ <= refused) return term::Reply::CloseNow();
      return term::Reply::Json({{"OpCode", r.opCode}, {"ErrorCode", 0}, {"DeviceSn", sn}});
    });
  }
  // Moves the fake time from pause to pause until done holds; false when it never does.
  bool RunUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 40; ++i) {
      if (!Eventually([&] { return done() || clock->Pending() > 0; })) return false;
      if (done()) return true;
      clock->AdvanceToNext();
    }
    return false;
  }
  std::atomic<int> asked_{0};
  channal::testing::LinkRig rig;
  channal::hid::vx::HidVxLibrary lib_;
  channal::hid::HidConnector connector_{lib_, WYQHID_SOCKET_LIB};
  std::shared_ptr<handler::ConnectHandler> handler_;
};

TEST_F(DetectWithTerminal, ActionsRunInOrderWithOneRecordWhenTheFourthAskIsAnswered) {
  Answer(3, "SN-0042");
  struct Call {
    char who;
    int id;
    const handler::GetDeviceInfoResponse* info;
    std::chrono::nanoseconds at;
  };
  std::mutex mu;
  std::vector<Call> calls;
  auto d = Start();
  for (char who : {'A', 'B'}) {
    d->OnDevice([&, who](int id, std::shared_ptr<const handler::GetDeviceInfoResponse> info) {
      std::lock_guard l(mu);
      calls.push_back({who, id, info.get(), clock->Elapsed()});
    });
  }
  const auto arrival = clock->Elapsed();
  Arrive(3);
  ASSERT_TRUE(RunUntil([&] {
    std::lock_guard l(mu);
    return calls.size() == 2;
  }));
  auto info = d->DeviceInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->DeviceSn, "SN-0042");
  std::lock_guard l(mu);
  ASSERT_EQ(calls.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(calls[i].who, "AB"[i]);
    EXPECT_EQ(calls[i].id, 3);
    EXPECT_EQ(calls[i].info, info.get()) << "one record for every action";
    EXPECT_EQ(calls[i].at - arrival, 12s) << "four asks, each after a 3 s pause";
  }
  EXPECT_EQ(asked_, 4);
  auto text = log.Text();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Count(text, "pmr3 [ERROR] runCallback GetDeviceInfo error: " +
                              std::string(handler::kErrDropped) + ", tryTimes " +
                              std::to_string(i) + "\n"),
              1u)
        << i;
  }
  EXPECT_FALSE(log.Contains("tryTimes 3"));
  EXPECT_TRUE(log.Contains("pmr3 runCallback get device info ok, device id=3\n"));
}

TEST_F(DetectWithTerminal, DeviceInfoHoldsTheLastSuccessWithoutAnyAction) {
  auto d = Start();
  d->GetDeviceInfoRetryTimes = 2;
  // Both tries refused: nothing is kept and no third ask follows.
  Answer(2, "SN-1");
  Arrive(1);
  ASSERT_TRUE(RunUntil([&] { return log.Contains("tryTimes 1\n"); }));
  ASSERT_TRUE(Eventually([&] { return d->LastDeviceEvent() && clock->Pending() == 0; }));
  EXPECT_FALSE(d->DeviceInfo());
  EXPECT_EQ(asked_, 2);

  clock->Advance(5s);
  Arrive(2);
  ASSERT_TRUE(RunUntil([&] { return d->DeviceInfo() != nullptr; }));
  EXPECT_EQ(d->DeviceInfo()->DeviceSn, "SN-1");
  EXPECT_EQ(asked_, 3);
}

// A stop asked while an arrival's task is in an action lets that one end and starts no other.
TEST_F(DetectWithTerminal, AStopDuringAnActionStartsNoLaterAction) {
  Answer(0, "SN-1");
  auto d = Start();
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> secondRan{false};
  d->OnDevice([&](int, std::shared_ptr<const handler::GetDeviceInfoResponse>) {
    entered.set_value();
    released.wait();
  });
  d->OnDevice(
      [&](int, std::shared_ptr<const handler::GetDeviceInfoResponse>) { secondRan = true; });
  auto inFirst = entered.get_future();
  Arrive(1);
  ASSERT_TRUE(RunUntil([&] { return inFirst.wait_for(0s) == std::future_status::ready; }));
  d->RequestStop();
  EXPECT_EQ(notify->unregisters, 1);
  release.set_value();
  d->Stop();
  EXPECT_FALSE(secondRan);
  EXPECT_EQ(notify->unregisters, 1);
}

TEST(DetectStop, EndsTheRealWaitsPromptly) {
  struct Case {
    const char* name;
    std::chrono::milliseconds startDelay;
    bool arrival;  // stopped in the 3 s pause of an arrival's task, else in the first wait
  };
  const Case cases[] = {
      {"in the start delay", 2000ms, false},
      {"in WaitDevice and a retry pause", 0ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mw::testing::support::LogCapture log;
    auto notify = std::make_shared<FakeNotify>();
    std::atomic<int> asks{0};
    DetectOptions o;
    o.startDelay = c.startDelay;
    o.handler = [&] {
      ++asks;
      return NoTerminal();
    };
    DeviceDetect d(notify, o);
    d.RunWaitRoutine();
    if (c.arrival) {
      ASSERT_TRUE(notify->WaitForWaits(1));
      notify->Feed(1);
      ASSERT_TRUE(notify->WaitForWaits(2));
      ASSERT_TRUE(log.WaitFor("detect device id=1"));
    }
    auto begin = Steady::now();
    d.Stop();
    EXPECT_LT(Steady::now() - begin, 1s);
    EXPECT_EQ(asks, 0);
    EXPECT_EQ(notify->Waits(), c.arrival ? 2 : 0);
  }
}

TEST(TerminalDetect, IsMadeOnceAndARegisterThatFailedStaysFailed) {
  mw::testing::support::LogCapture log;
  config::SetDebug(true);
  auto clock = std::make_shared<FakeClock>();
  for (bool registers : {false, true}) {
    SCOPED_TRACE(registers ? "registered" : "register failed");
    std::atomic<int> made{0};
    std::shared_ptr<FakeNotify> notify;
    TerminalOptions o;
    o.detect.clock = clock;
    o.detect.handler = NoTerminal;
    o.makeNotify = [&] {
      ++made;
      notify = std::make_shared<FakeNotify>();
      if (!registers) notify->registerError = "no udev here";
      return notify;
    };
    Terminal terminal(o);
    size_t logged = Count(log.Text(), "pmr3 GetDefaultDeviceDetect create DeviceNotifyWrapper");
    std::vector<Result<std::shared_ptr<DeviceDetect>>> got(6);
    std::vector<std::thread> callers;
    for (auto& g : got) callers.emplace_back([&g, &terminal] { g = terminal.Detect(); });
    for (auto& t : callers) t.join();
    got.push_back(terminal.Detect());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(notify->registers, 1);
    for (const auto& g : got) {
      ASSERT_EQ(bool(g), registers);
      if (registers) {
        EXPECT_EQ(*g, *got[0]);
      } else {
        EXPECT_EQ(g.error().What(), kErrDetectInit);
      }
    }
    auto text = log.Text();
    EXPECT_EQ(Count(text, "pmr3 GetDefaultDeviceDetect create DeviceNotifyWrapper"), logged + 1);
    if (registers) {
      EXPECT_TRUE(log.Contains("pmr3 GetDefaultDeviceDetect Register OK"));
      ASSERT_TRUE(Eventually([&] { return clock->Pending() == 1; })) << "the start delay";
      clock->Advance(2s);
      EXPECT_TRUE(notify->WaitForWaits(1)) << "the waiting task runs";
      terminal.StopDetect();
      EXPECT_EQ(notify->unregisters, 1);
      EXPECT_EQ(clock->Pending(), 0u);
      EXPECT_EQ(*terminal.Detect(), *got[0]) << "stopped, it is not made again";
    } else {
      EXPECT_EQ(Count(text, "pmr3 [ERROR] DeviceDetect Register no udev here"), 1u);
      EXPECT_FALSE(log.Contains("Register OK"));
    }
  }
  // Stopped before it was ever asked for, none is made.
  std::atomic<int> made{0};
  TerminalOptions o;
  o.makeNotify = [&] {
    ++made;
    return std::make_shared<FakeNotify>();
  };
  Terminal stopped(o);
  stopped.RequestStopDetect();
  auto none = stopped.Detect();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().What(), kErrDetectInit);
  EXPECT_EQ(made, 0);
  auto mine = std::make_shared<DeviceDetect>(std::make_shared<FakeNotify>());
  stopped.InstallDetect(mine);
  EXPECT_EQ(*stopped.Detect(), mine);
  config::SetDebug(false);
}

}  // namespace
}  // namespace mw::pmr3::connect::detect
