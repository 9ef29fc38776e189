// The fingerprint adapter loaded as a host loads it, beside the terminal SDK's stand-in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "enrol-adapters/enroll_interface.h"
#include "platform/hostwin.h"
#include "testing/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using enrol::EnrollContext;
using platform::hostwin::HostWindow;
using namespace std::chrono_literals;

using GetFn = int32_t (*)(void*, uint8_t**, int32_t*);
using CtxFn = int32_t (*)(EnrollContext*);
using HandleFn = int32_t (*)(void*);

// What the message boxes showed, and whether the host had been told of an error yet.
std::mutex g_boxes_mu;
std::vector<std::string> g_boxes;
HostWindow* g_host = nullptr;
bool g_posted_before_box = false;

void RecordBox(const char* text, const char*) {
  std::lock_guard lock(g_boxes_mu);
  g_boxes.push_back(text);
  if (g_host && g_host->Pending() > 0) g_posted_before_box = true;
}

class FingerAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mw::testing::support::MakeTestDir("enrolfp");
    fs::copy_file(FP_ADAPTER, dir_ + "/QORNFPAPI.so");
    fs::copy_file(FAKE_SDK, dir_ + "/KLCA_Unit10_Server_SDK.so");
    std::lock_guard lock(g_boxes_mu);
    g_boxes.clear();
    g_host = &host_;
    g_posted_before_box = false;
  }
  void TearDown() override {
    if (fake_) reinterpret_cast<void (*)()>(dlsym(fake_, "FakeSdk_Stop"))();
    if (fake_) dlclose(fake_);
    if (lib_) dlclose(lib_);
    g_host = nullptr;
  }

  template <class F>
  F Fn(const char* name) {
    void* p = dlsym(lib_, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
  }
  template <class F>
  F FakeFn(const char* name) {
    void* p = dlsym(fake_, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
  }

  void Load(bool with_sdk = true) {
    if (!with_sdk) fs::remove(dir_ + "/KLCA_Unit10_Server_SDK.so");
    lib_ = dlopen((dir_ + "/QORNFPAPI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    Fn<void (*)(void (*)(const char*, const char*))>("EnrolSetMessageBoxHook")(&RecordBox);
    if (with_sdk) {
      fake_ = dlopen((dir_ + "/KLCA_Unit10_Server_SDK.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
      ASSERT_NE(fake_, nullptr);
    }
    ctx_.host_window = &host_;
    ctx_.placement_window = &placement_;
    ctx_.status_window = &status_;
    ASSERT_EQ(Fn<CtxFn>("KLEstablishEnrollContext")(&ctx_), 0);
    ASSERT_NE(ctx_.handle, nullptr);
  }

  // Connects, captures and plays the samples scripted (text null: none given).
  void Capture(std::vector<std::pair<int, const char*>> samples) {
    auto add = FakeFn<void (*)(int, const char*)>("FakeSdk_AddSample");
    FakeFn<void (*)()>("FakeSdk_ClearScript")();
    for (auto& [code, text] : samples) add(code, text);
    ASSERT_EQ(Fn<CtxFn>("KLConnectDevice")(&ctx_), 0);
    ASSERT_EQ(Fn<HandleFn>("KLEnrollData")(ctx_.handle), 0);
    FakeFn<void (*)(int)>("FakeSdk_Play")(1);
    FakeFn<void (*)()>("FakeSdk_Wait")();
  }

  std::string Sample() {
    uint8_t* data = nullptr;
    int32_t size = -1;
    EXPECT_EQ(Fn<GetFn>("KLGetEnrollData")(ctx_.handle, &data, &size), 0);
    std::string s(reinterpret_cast<char*>(data), data ? size : 0);
    Fn<HandleFn>("KLFreeMemory")(data);
    return s;
  }

  std::vector<std::string> Boxes() {
    std::lock_guard lock(g_boxes_mu);
    return g_boxes;
  }

  std::string dir_;
  void* lib_ = nullptr;
  void* fake_ = nullptr;
  HostWindow host_{{0, 0, 800, 600}, {0, 0}};
  HostWindow placement_;
  HostWindow status_;
  EnrollContext ctx_{};
};

TEST_F(FingerAdapter, SampleIsSentAndIsExactlyTheDecodedBytes) {
  Load();
  EXPECT_EQ(Sample(), "");  // nothing kept yet: 0 with no data
  std::string during_send;
  std::thread::id sdk_thread;
  host_.SetHandler([&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg == enrol::kWmSampleReady) {
      sdk_thread = std::this_thread::get_id();
      during_send = Sample();  // allowed while handling the message
    }
    return 0;
  });
  Capture({{0, "AAEC/2Zp\r\nbmdlcg=="}});
  EXPECT_EQ(during_send, std::string("\x00\x01\x02\xff", 4) + "finger");
  EXPECT_TRUE(sdk_thread != std::thread::id() && sdk_thread != std::this_thread::get_id());
  EXPECT_NE(status_.Text().find("指纹采集开始"), std::string::npos);
  // A failed decode keeps the earlier sample.
  Capture({{0, "not*base64"}});
  EXPECT_EQ(Sample(), during_send);
  Fn<CtxFn>("KLReleaseEnrollContext")(&ctx_);
}

TEST_F(FingerAdapter, FailuresShowTheBoxThenPostTheError) {
  Load();
  struct Case {
    int code;
    const char* text;
    const char* box;
  };
  for (Case c : {Case{0, nullptr, "ErrorCode: (1)\n"}, Case{0, "@@@@", "ErrorCode: (5)\n"},
                 Case{-20, "AAAA", "ErrorCode: (-20)\n"}}) {
    SCOPED_TRACE(c.box);
    {
      std::lock_guard lock(g_boxes_mu);
      g_boxes.clear();
    }
    Capture({{c.code, c.text}});
    ASSERT_TRUE(host_.WaitFor(enrol::kWmSampleError, 5s));
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
  }
  EXPECT_FALSE(g_posted_before_box);
  // The terminal's cancel: its own message and no box.
  {
    std::lock_guard lock(g_boxes_mu);
    g_boxes.clear();
  }
  Capture({{-9, nullptr}});
  EXPECT_TRUE(host_.WaitFor(enrol::kWmCancelled, 5s));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Sample(), "");
  Fn<CtxFn>("KLReleaseEnrollContext")(&ctx_);
}

TEST_F(FingerAdapter, ConnectAnswersZeroWhateverTheTerminalSays) {
  Load();
  auto online = FakeFn<void (*)(int)>("FakeSdk_SetOnline");
  online(-5);
  EXPECT_EQ(Fn<CtxFn>("KLConnectDevice")(&ctx_), 0);
  EXPECT_TRUE(Boxes().empty());
  online(-3);
  EXPECT_EQ(Fn<CtxFn>("KLConnectDevice")(&ctx_), 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"打开设备失败"});
  EXPECT_TRUE(placement_.Visible());
  int32_t count = 5;
  EXPECT_EQ(Fn<int32_t (*)(EnrollContext*, int32_t*)>("KLListDevices")(&ctx_, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Fn<CtxFn>("KLReleaseEnrollContext")(&ctx_), 0);
  EXPECT_EQ(Fn<CtxFn>("KLReleaseEnrollContext")(nullptr), 7);
}

// A host ends the enrolment where the sample arrives: it releases its context, and
// establishes a new one, while it handles the sent sample-ready message.
TEST_F(FingerAdapter, ReleasingAndEstablishingInsideTheSampleMessage) {
  Load();
  EnrollContext next{};
  next.host_window = &host_;
  next.placement_window = &placement_;
  next.status_window = &status_;
  std::atomic<int> handled{0};
  host_.SetHandler([&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg != enrol::kWmSampleReady) return 0;
    if (handled == 0) {
      EXPECT_EQ(Fn<CtxFn>("KLReleaseEnrollContext")(&ctx_), 0);
      EXPECT_EQ(Fn<CtxFn>("KLEstablishEnrollContext")(&next), 0);
    }
    ++handled;
    return 0;
  });
  Capture({{0, "QUJD"}});  // returns once the sample's callback has
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(ctx_.handle, nullptr);
  ASSERT_NE(next.handle, nullptr);

  // The new context is the one the terminal's callbacks reach.
  FakeFn<void (*)()>("FakeSdk_ClearScript")();
  FakeFn<void (*)(int, const char*)>("FakeSdk_AddSample")(0, "REVG");
  ASSERT_EQ(Fn<CtxFn>("KLConnectDevice")(&next), 0);
  ASSERT_EQ(Fn<HandleFn>("KLEnrollData")(next.handle), 0);
  FakeFn<void (*)(int)>("FakeSdk_Play")(1);
  FakeFn<void (*)()>("FakeSdk_Wait")();
  EXPECT_EQ(handled.load(), 2);
  uint8_t* data = nullptr;
  int32_t size = 0;
  EXPECT_EQ(Fn<GetFn>("KLGetEnrollData")(next.handle, &data, &size), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), data ? size : 0), "DEF");
  Fn<HandleFn>("KLFreeMemory")(data);
  EXPECT_EQ(Fn<CtxFn>("KLReleaseEnrollContext")(&next), 0);
}

TEST_F(FingerAdapter, WithoutTheSdkThereIsNoTerminal) {
  Load(/*with_sdk=*/false);
  int32_t count = 5;
  EXPECT_EQ(Fn<int32_t (*)(EnrollContext*, int32_t*)>("KLListDevices")(&ctx_, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Fn<CtxFn>("KLConnectDevice")(&ctx_), 0);
  EXPECT_EQ(Fn<HandleFn>("KLEnrollData")(ctx_.handle), 0);
  EXPECT_EQ(Fn<CtxFn>("KLReleaseEnrollContext")(&ctx_), 0);
}

}  // namespace
