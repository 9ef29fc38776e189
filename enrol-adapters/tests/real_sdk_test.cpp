// The signing-pad adapter over the real terminal SDK and the stand-in terminal on HID.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QImage>

#include "enrol-adapters/enroll_interface.h"
#include "platform/codepage.h"
#include "platform/hostwin.h"
#include "testing/sdkterminal/fake_hidapi.h"
#include "testing/support/eventually.h"
#include "testing/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using enrol::EnrollContext;
using platform::hostwin::HostWindow;
using namespace std::chrono_literals;

// A points frame as the terminal sends it on HID: the points as hex text (x, y and pressure
// in two bytes each, the flag in one) in a frame of type 0x88.
std::string PointBodies(const std::vector<std::array<int, 4>>& points) {
  std::string hex;
  char buf[3];
  for (const auto& p : points) {
    for (int i = 0; i < 3; ++i) {
      std::snprintf(buf, sizeof buf, "%02X", (p[i] >> 8) & 0xFF);
      hex += buf;
      std::snprintf(buf, sizeof buf, "%02X", p[i] & 0xFF);
      hex += buf;
    }
    std::snprintf(buf, sizeof buf, "%02X", p[3] & 0xFF);
    hex += buf;
  }
  return mw::testing::sdkterminal::fakehid::FrameBodies(0x88, hex);
}

// An adapter copied beside the real SDK into a folder of its own, loaded as a host loads it,
// with a terminal plugged in over HID.
class OverTheSdk : public ::testing::Test {
 protected:
  void TearDown() override {
    if (lib_) dlclose(lib_);
    mw::testing::sdkterminal::fakehid::Reset();
  }

  void Load(const char* adapter, const char* name) {
    fs::copy_file(adapter, dir_ + "/" + name);
    fs::copy_file(REAL_SDK, dir_ + "/KLCA_Unit10_Server_SDK.so");
    mw::testing::sdkterminal::fakehid::Reset();
    mw::testing::sdkterminal::fakehid::Plug(0x22FB, 0x2110);
    lib_ = dlopen((dir_ + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    establish = Fn<int32_t (*)(EnrollContext*)>("KLEstablishEnrollContext");
    release = Fn<int32_t (*)(EnrollContext*)>("KLReleaseEnrollContext");
    connect = Fn<int32_t (*)(EnrollContext*)>("KLConnectDevice");
    enroll = Fn<int32_t (*)(void*)>("KLEnrollData");
    get = Fn<int32_t (*)(void*, uint8_t**, int32_t*)>("KLGetEnrollData");
    free_memory = Fn<int32_t (*)(void*)>("KLFreeMemory");
    ctx.host_window = &host;
    ctx.placement_window = &placement;
    ctx.status_window = &status;
  }

  template <class F>
  F Fn(const char* name) {
    void* p = dlsym(lib_, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
  }

  // What KLGetEnrollData hands out now.
  std::string Data() {
    uint8_t* data = nullptr;
    int32_t size = 0;
    EXPECT_EQ(get(ctx.handle, &data, &size), 0);
    std::string out(reinterpret_cast<char*>(data), data ? size : 0);
    free_memory(data);
    return out;
  }

  const std::string dir_ = mw::testing::support::MakeTestDir("enrolsdk");
  mw::testing::support::ScopedEnv xdg_{"XDG_DATA_HOME", dir_};
  mw::testing::support::ScopedEnv reg_{"MW_REGISTRY_ROOT", dir_ + "/registry"};
  mw::testing::support::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_};
  void* lib_ = nullptr;
  int32_t (*establish)(EnrollContext*) = nullptr;
  int32_t (*release)(EnrollContext*) = nullptr;
  int32_t (*connect)(EnrollContext*) = nullptr;
  int32_t (*enroll)(void*) = nullptr;
  int32_t (*get)(void*, uint8_t**, int32_t*) = nullptr;
  int32_t (*free_memory)(void*) = nullptr;
  HostWindow host{{0, 0, 1000, 800}, {0, 0}};
  HostWindow placement{{0, 0, 640, 400}};
  HostWindow status;
  EnrollContext ctx{};
};

// A stroke across the pad, as the terminal streams it.
const std::vector<std::array<int, 4>> kStroke = {
    {200, 400, 1000, 0}, {600, 400, 1000, 0}, {1000, 400, 1000, 0}, {1000, 400, 1000, 3}};

TEST_F(OverTheSdk, PenPointsFromTheTerminalBecomeABmp) {
  Load(SIGN_ADAPTER, "QORNSignAPI.so");
  ASSERT_EQ(establish(&ctx), 0);
  ASSERT_EQ(connect(&ctx), 0);
  mw::testing::sdkterminal::fakehid::ClearRecord();
  ASSERT_EQ(enroll(ctx.handle), 0);

  // The order reaches the terminal with the title in UTF-8.
  ASSERT_TRUE(mw::testing::support::Eventually([] {
    std::string sent;
    for (const auto& w : mw::testing::sdkterminal::fakehid::Record()) sent += w.report.substr(1);
    return sent.find("手写签字尽量占满全屏") != std::string::npos;
  }));

  mw::testing::sdkterminal::fakehid::Push(0x22FB, 0x2110, PointBodies(kStroke));
  // The host's confirm: the image is there once the points have been drawn.
  auto* dlg_win = static_cast<HostWindow*>(ctx.dialog_window);
  ASSERT_TRUE(mw::testing::support::Eventually([&] {
    dlg_win->Send(enrol::kWmConfirm);
    return host.WaitFor(enrol::kWmImageReady, 50ms);
  }));
  const std::string bmp = Data();
  QImage img;
  ASSERT_TRUE(img.loadFromData(reinterpret_cast<const uchar*>(bmp.data()),
                               static_cast<int>(bmp.size()), "BMP"));
  EXPECT_EQ(img.size(), QSize(640, 400));
  EXPECT_LT(qGray(img.pixel(300, 200)), 128);
  EXPECT_EQ(img.pixel(300, 100) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(release(&ctx), 0);
}

// The host starts the next signature as soon as it has the image: every signature the
// terminal confirms reaches it.
TEST_F(OverTheSdk, EachSignatureStartedOnTheLastOnesImageArrives) {
  Load(SIGN_ADAPTER, "QORNSignAPI.so");
  mw::testing::sdkterminal::fakehid::Script(
      3841,
      PointBodies(kStroke) + mw::testing::sdkterminal::fakehid::ReplyWithFiles(
                                 "WYQ_SignNameEx", 3841, {{"a.xml", "<x/>"}, {"a.png", "PNG"}}));
  ASSERT_EQ(establish(&ctx), 0);
  ASSERT_EQ(connect(&ctx), 0);
  ASSERT_EQ(enroll(ctx.handle), 0);
  constexpr int kRounds = 5;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(host.WaitFor(enrol::kWmImageReady, 10s));
    const std::string bmp = Data();
    QImage img;
    ASSERT_TRUE(img.loadFromData(reinterpret_cast<const uchar*>(bmp.data()),
                                 static_cast<int>(bmp.size()), "BMP"));
    EXPECT_LT(qGray(img.pixel(300, 200)), 128);
    if (round < kRounds) {
      ASSERT_EQ(enroll(ctx.handle), 0);
    }
  }
  EXPECT_EQ(release(&ctx), 0);
  // The adapter goes with the test: not before the SDK has come back from its last callback,
  // which it logs right after.
  const std::string log = dir_ + "/Temp/unit10-demo-dir/DeviceServer.log";
  const std::string returned = platform::Utf8ToGbkLossy("手写签字回调返回：0");
  ASSERT_TRUE(mw::testing::support::Eventually([&] {
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    size_t n = 0;
    for (size_t at = text.find(returned); at != std::string::npos; at = text.find(returned, at + 1))
      ++n;
    return n == kRounds;
  }));
}

// A fingerprint host that starts the next capture while it handles the sample, and releases
// its context while it handles the one after: the SDK's thread goes on, and so does the SDK.
TEST_F(OverTheSdk, FingerprintCapturesStartedAndEndedInsideTheSampleMessage) {
  Load(FP_ADAPTER, "QORNFPAPI.so");
  mw::testing::sdkterminal::fakehid::Script(
      3847, mw::testing::sdkterminal::fakehid::ReplyWithFiles(
                "WYQDOLV_ReadFingerprint", 3847,
                {{"fp.bmp", mw::testing::sdkterminal::fakehid::TinyBmp()}}));
  std::atomic<int> samples{0};
  host.SetHandler([&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg != enrol::kWmSampleReady) return 0;
    EXPECT_EQ(Data().substr(0, 2), "BM");  // the grey picture the SDK made of it
    // Counted once handled, so that the test reads the released context only after it.
    if (samples == 0) {
      EXPECT_EQ(enroll(ctx.handle), 0);
    } else {
      EXPECT_EQ(release(&ctx), 0);
    }
    ++samples;
    return 0;
  });
  ASSERT_EQ(establish(&ctx), 0);
  ASSERT_EQ(connect(&ctx), 0);
  ASSERT_EQ(enroll(ctx.handle), 0);
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return samples == 2; }));
  EXPECT_EQ(ctx.handle, nullptr);

  void* sdk = dlopen((dir_ + "/KLCA_Unit10_Server_SDK.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(sdk, nullptr);
  auto get_sn = reinterpret_cast<int (*)(char*)>(dlsym(sdk, "WYQ_GetSN"));
  mw::testing::sdkterminal::fakehid::Script(
      3864, mw::testing::sdkterminal::fakehid::FrameBodies(
                0x11, R"({"WYQ_GetSN":"SN-7","order":3864,"type":"1"})"));
  char sn[100] = {};
  EXPECT_EQ(get_sn(sn), 0);
  EXPECT_STREQ(sn, "SN-7");
  dlclose(sdk);
}

}  // namespace
