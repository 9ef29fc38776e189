#include "mwservice/middleware/event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mw::middleware {
namespace {

// The bus only compares a key's address, so any object can stand for one.
DevicePtr FakeKey() {
  auto holder = std::make_shared<int>(0);
  return DevicePtr(holder, reinterpret_cast<Device*>(holder.get()));
}

struct Recorder {
  std::mutex mu;
  std::vector<std::string> seen;
  void Add(std::string s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
  }
  std::vector<std::string> Sorted() {
    std::lock_guard lock(mu);
    auto v = seen;
    std::sort(v.begin(), v.end());
    return v;
  }
};

Recorder* g_rec = nullptr;

// Callbacks made from one function share an identity, whatever they capture.
EventCallback Tagged(const std::string& tag) {
  static const int kIdentity = 0;
  return EventCallback(&kIdentity, [tag](EventType t, const EventData&) {
    g_rec->Add(tag + ":" + std::to_string(t));
  });
}

void Plain(EventType t, const EventData&) { g_rec->Add("plain:" + std::to_string(t)); }

class EventBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEventsForTesting();
    g_rec = &rec_;
  }
  void TearDown() override {
    ResetEventsForTesting();
    g_rec = nullptr;
  }
  std::vector<std::string> Fire(EventType t, EventData d) {
    rec_.seen.clear();
    FireEvent(t, std::move(d));
    WaitEventTasks();
    return rec_.Sorted();
  }
  Recorder rec_;
};

using V = std::vector<std::string>;

TEST_F(EventBus, FiltersOnDeviceAndExactObjectForDataAndUserEvents) {
  auto key1 = FakeKey();
  auto key2 = FakeKey();
  OnEvent(EventDataChange, EventObject{nullptr, "ZavroSealIndex"}, Tagged("file"));
  OnEvent(EventDataChange, EventObject{key1, ""}, Tagged("key1"));
  OnEvent(EventDataChange, std::nullopt, Tagged("all"));
  OnEvent(EventUser, EventObject{key1, ""}, Tagged("user-key1"));

  auto change = [](DevicePtr d, std::string obj) {
    return EventDataDataChange{"Soft", std::move(d), ChangeWriteFile, std::move(obj)};
  };
  EXPECT_EQ(Fire(EventDataChange, change(key1, "ZavroSealIndex")),
            (V{"all:3", "file:3", "key1:3"}));
  // A name that only begins with the filter's, or differs in case, does not match.
  EXPECT_EQ(Fire(EventDataChange, change(key2, "ZavroSealIndex2")), (V{"all:3"}));
  EXPECT_EQ(Fire(EventDataChange, change(key2, "zavrosealindex")), (V{"all:3"}));
  // A page's user event without a key never reaches a key's filter.
  EXPECT_EQ(Fire(EventUser, EventDataUser{nullptr, "install-cert-begin", ""}), V{});
  EXPECT_EQ(Fire(EventUser, EventDataUser{key1, "login", "app"}), (V{"user-key1:4"}));
}

TEST_F(EventBus, DeviceAndReloadEventsIgnoreFiltersAndUnknownTypesReachNobody) {
  auto key = FakeKey();
  OnEvent(EventDeviceInsert, EventObject{key, "x"}, Tagged("ins"));
  OnEvent(EventReload, EventObject{key, "x"}, Tagged("rel"));
  OnEvent(6, std::nullopt, Tagged("six"));
  EXPECT_EQ(Fire(EventDeviceInsert, EventDataDevice{"Soft", nullptr}), (V{"ins:1"}));
  EXPECT_EQ(Fire(EventReload, EventDataReload{1.5, true}), (V{"rel:5"}));
  EXPECT_EQ(Fire(6, EventDataReload{}), V{});
  EXPECT_EQ(Fire(EventDeviceRemove, EventDataDevice{"Soft", nullptr}), V{});
}

TEST_F(EventBus, RemoveEventDropsEveryRegistrationOfThatIdentityAndTypeOnly) {
  OnEvent(EventUser, std::nullopt, Tagged("a"));
  OnEvent(EventUser, std::nullopt, Tagged("b"));  // same identity, other capture
  OnEvent(EventUser, std::nullopt, Plain);
  OnEvent(EventUser, std::nullopt, Plain);  // twice: called twice
  OnEvent(EventDeviceInsert, std::nullopt, Plain);
  EXPECT_EQ(Fire(EventUser, EventDataUser{}), (V{"a:4", "b:4", "plain:4", "plain:4"}));
  RemoveEvent(EventUser, Tagged("other"));
  EXPECT_EQ(Fire(EventUser, EventDataUser{}), (V{"plain:4", "plain:4"}));
  RemoveEvent(EventUser, Plain);
  EXPECT_EQ(Fire(EventUser, EventDataUser{}), V{});
  EXPECT_EQ(Fire(EventDeviceInsert, EventDataDevice{}), (V{"plain:1"}));
  RemoveEvent(42, Plain);  // a type without a list is left alone
}

TEST_F(EventBus, FiringNeverWaitsAndCallbacksMayUseTheBus) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> nested{0};
  static const int kBlocker = 0, kNested = 0;
  OnEvent(EventUser, std::nullopt, EventCallback(&kBlocker, [gate](EventType, const EventData&) {
            gate.wait();  // a callback that is still running
          }));
  OnEvent(EventUser, std::nullopt,
          EventCallback(&kNested, [&nested](EventType, const EventData& d) {
            // Subscribing, removing and firing from inside a callback does not deadlock.
            OnEvent(EventReload, std::nullopt,
                    EventCallback(&kNested, [&nested](EventType, const EventData&) { ++nested; }));
            if (std::get<EventDataUser>(d).Name == "first")
              FireEvent(EventReload, EventDataReload{});
          }));
  auto t0 = std::chrono::steady_clock::now();
  FireEvent(EventUser, EventDataUser{nullptr, "first", ""});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  release.set_value();
  WaitEventTasks();
  EXPECT_EQ(nested.load(), 1);
}

TEST_F(EventBus, CallbacksRunOnOneThreadInTheOrderOfFiringAndRegistration) {
  std::mutex mu;
  std::vector<std::thread::id> threads;
  static const int kA = 0, kB = 0;
  auto make = [&](const void* id, std::string tag) {
    return EventCallback(id, [&, tag](EventType, const EventData& d) {
      const auto& name = std::get<EventDataUser>(d).Name;
      {
        std::lock_guard lock(mu);
        threads.push_back(std::this_thread::get_id());
      }
      rec_.Add(tag + name);
      if (name == "3") throw std::runtime_error("a failing subscriber");
    });
  };
  OnEvent(EventUser, std::nullopt, make(&kA, "a"));
  OnEvent(EventUser, std::nullopt, make(&kB, "b"));
  const int kEvents = 300;
  std::vector<std::string> want;
  for (int i = 0; i < kEvents; ++i) {
    FireEvent(EventUser, EventDataUser{nullptr, std::to_string(i), ""});
    want.push_back("a" + std::to_string(i));
    want.push_back("b" + std::to_string(i));
  }
  WaitEventTasks();
  EXPECT_EQ(rec_.seen, want);
  ASSERT_EQ(threads.size(), want.size());
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads[0]), kEvents * 2);
}

TEST_F(EventBus, StopRunsWhatIsQueuedThenDropsLaterFirings) {
  static const int kSlow = 0;
  OnEvent(EventReload, std::nullopt, EventCallback(&kSlow, [](EventType, const EventData&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            g_rec->Add("slow");
          }));
  for (int i = 0; i < 50; ++i) FireEvent(EventReload, EventDataReload{});
  StopEventDispatcher();
  EXPECT_EQ(rec_.seen.size(), 50u);
  StopEventDispatcher();  // once more: nothing to end
  FireEvent(EventReload, EventDataReload{});
  WaitEventTasks();
  EXPECT_EQ(rec_.seen.size(), 50u);
  // Tests take firings again after a reset.
  ResetEventsForTesting();
  OnEvent(EventReload, std::nullopt, Plain);
  EXPECT_EQ(Fire(EventReload, EventDataReload{}), V{"plain:5"});
}

TEST(EventObjects, UserEventRecords) {
  EXPECT_EQ(json::ToJson(WrongPasswordObjectData{3}), R"({"retryTimes":3})");
  EXPECT_EQ(json::ToJson(UpdateCertEndObjectData{"张三", true, "ok", "2027-01-01"}),
            R"({"cn":"张三","success":true,"message":"ok","date":"2027-01-01"})");
}

}  // namespace
}  // namespace mw::middleware
