// The signing-pad adapter over the real terminal SDK and the stand-in terminal on HID.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <QImage>

#include "enrol-adapters/enroll_interface.h"
#include "platform/hostwin.h"
#include "testing/sdkterminal/fake_hidapi.h"
#include "testing/support/eventually.h"
#include "testing/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using enrol::EnrollContext;
using platform::hostwin::HostWindow;
using namespace std::chrono_literals;

// A points frame as the terminal sends it on HID, cut into report bodies: 0xA4, the type
// 0x88, the length big-endian, a check byte, 0xB5, then the points as hex text (x, y and
// pressure in two bytes each, the flag in one).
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
  std::string f;
  f.push_back(static_cast<char>(0xA4));
  f.push_back(static_cast<char>(0x88));
  uint8_t check = 0x88;
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto b = static_cast<uint8_t>(hex.size() >> shift);
    f.push_back(static_cast<char>(b));
    check ^= b;
  }
  f.push_back(static_cast<char>(check));
  f.push_back(static_cast<char>(0xB5));
  f += hex;
  f.resize(((f.size() + 511) / 512) * 512, '\0');
  return f;
}

TEST(SignAdapterOverTheSdk, PenPointsFromTheTerminalBecomeABmp) {
  const std::string dir = mw::testing::MakeTestDir("enrolsdk");
  mw::testing::ScopedEnv xdg("XDG_DATA_HOME", dir);
  mw::testing::ScopedEnv reg("MW_REGISTRY_ROOT", dir + "/registry");
  mw::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir);
  fs::copy_file(SIGN_ADAPTER, dir + "/QORNSignAPI.so");
  fs::copy_file(REAL_SDK, dir + "/KLCA_Unit10_Server_SDK.so");
  fakehid::Reset();
  fakehid::Plug(0x22FB, 0x2110);
  void* lib = dlopen((dir + "/QORNSignAPI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto fn = [&](const char* name) { return dlsym(lib, name); };
  auto establish = reinterpret_cast<int32_t (*)(EnrollContext*)>(fn("KLEstablishEnrollContext"));
  auto release = reinterpret_cast<int32_t (*)(EnrollContext*)>(fn("KLReleaseEnrollContext"));
  auto connect = reinterpret_cast<int32_t (*)(EnrollContext*)>(fn("KLConnectDevice"));
  auto enroll = reinterpret_cast<int32_t (*)(void*)>(fn("KLEnrollData"));
  auto get = reinterpret_cast<int32_t (*)(void*, uint8_t**, int32_t*)>(fn("KLGetEnrollData"));
  auto free_memory = reinterpret_cast<int32_t (*)(void*)>(fn("KLFreeMemory"));

  HostWindow host({0, 0, 1000, 800}, {0, 0});
  HostWindow placement({0, 0, 640, 400});
  HostWindow status;
  EnrollContext ctx{};
  ctx.host_window = &host;
  ctx.placement_window = &placement;
  ctx.status_window = &status;
  ASSERT_EQ(establish(&ctx), 0);
  ASSERT_EQ(connect(&ctx), 0);
  fakehid::ClearRecord();
  ASSERT_EQ(enroll(ctx.handle), 0);

  // The order reaches the terminal with the title in UTF-8.
  ASSERT_TRUE(mw::testing::Eventually([] {
    std::string sent;
    for (const auto& w : fakehid::Record()) sent += w.report.substr(1);
    return sent.find("手写签字尽量占满全屏") != std::string::npos;
  }));

  fakehid::Push(0x22FB, 0x2110,
                PointBodies({{200, 400, 1000, 0}, {600, 400, 1000, 0}, {1000, 400, 1000, 0},
                             {1000, 400, 1000, 3}}));
  // The host's confirm: the image is there once the points have been drawn.
  auto* dlg_win = static_cast<HostWindow*>(ctx.dialog_window);
  ASSERT_TRUE(mw::testing::Eventually([&] {
    dlg_win->Send(enrol::kWmConfirm);
    return host.WaitFor(enrol::kWmImageReady, 50ms);
  }));
  uint8_t* data = nullptr;
  int32_t size = 0;
  ASSERT_EQ(get(ctx.handle, &data, &size), 0);
  QImage img;
  ASSERT_TRUE(img.loadFromData(data, size, "BMP"));
  free_memory(data);
  EXPECT_EQ(img.size(), QSize(640, 400));
  EXPECT_LT(qGray(img.pixel(300, 200)), 128);
  EXPECT_EQ(img.pixel(300, 100) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(release(&ctx), 0);
  dlclose(lib);
  fakehid::Reset();
}

}  // namespace
