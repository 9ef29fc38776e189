// The signing-pad adapter loaded as a host loads it, beside the terminal SDK's stand-in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include "enrol-adapters/enroll_interface.h"
#include "platform/codepage.h"
#include "platform/hostwin.h"
#include "platform/registry.h"
#include "testing/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using enrol::EnrollContext;
using platform::hostwin::HostWindow;
using namespace std::chrono_literals;

constexpr const char* kSettingsKey = "SOFTWARE\\Zavro\\ZavroEnrollDev\\HWDev\\QORNSign";

// The pad is 640 x 400: terminal positions map onto it halved.
constexpr int kPadW = 640, kPadH = 400;

template <class F>
F Sym(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<F>(p);
}

struct SignApi {
  int32_t (*establish)(EnrollContext*);
  int32_t (*release)(EnrollContext*);
  int32_t (*list)(EnrollContext*, int32_t*);
  int32_t (*info)(EnrollContext*);
  int32_t (*connect)(EnrollContext*);
  int32_t (*disconnect)(void*);
  int32_t (*enroll)(void*);
  int32_t (*cancel)(void*);
  int32_t (*get)(void*, uint8_t**, int32_t*);
  int32_t (*verify)(void*);
  int32_t (*free_memory)(void*);
};

struct Fake {
  void (*set_online)(int);
  void (*add_point)(int, int, int, int);
  void (*add_code)(int);
  void (*clear)();
  void (*play)(int);
  void (*wait)();
  void (*stop)();
  int (*line_width)();
  int (*cancels)();
  const char* (*title)();
};

class SignAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mw::testing::support::MakeTestDir("enrol");
    reg_.emplace("MW_REGISTRY_ROOT", dir_ + "/registry");
    runtime_.emplace("XDG_RUNTIME_DIR", dir_);
    fs::copy_file(SIGN_ADAPTER, dir_ + "/QORNSignAPI.so");
    fs::copy_file(FAKE_SDK, dir_ + "/KLCA_Unit10_Server_SDK.so");
  }

  void TearDown() override {
    if (fake_lib_) {
      fake_.stop();
      dlclose(fake_lib_);
    }
    if (lib_) dlclose(lib_);
  }

  void SetSetting(const char* name, uint32_t v) {
    auto key =
        platform::registry::Key::CreateOrOpen(platform::registry::Hive::LocalMachine, kSettingsKey);
    ASSERT_TRUE(key) << key.error();
    ASSERT_TRUE(key->SetDword(name, v));
  }

  // Loads the adapter (which loads the stand-in beside it) and binds both.
  void Load(bool with_sdk = true) {
    if (!with_sdk) fs::remove(dir_ + "/KLCA_Unit10_Server_SDK.so");
    lib_ = dlopen((dir_ + "/QORNSignAPI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    api_ = {Sym<decltype(api_.establish)>(lib_, "KLEstablishEnrollContext"),
            Sym<decltype(api_.release)>(lib_, "KLReleaseEnrollContext"),
            Sym<decltype(api_.list)>(lib_, "KLListDevices"),
            Sym<decltype(api_.info)>(lib_, "KLGetDeviceInfo"),
            Sym<decltype(api_.connect)>(lib_, "KLConnectDevice"),
            Sym<decltype(api_.disconnect)>(lib_, "KLDisconnectDevice"),
            Sym<decltype(api_.enroll)>(lib_, "KLEnrollData"),
            Sym<decltype(api_.cancel)>(lib_, "KLCancelEnroll"),
            Sym<decltype(api_.get)>(lib_, "KLGetEnrollData"),
            Sym<decltype(api_.verify)>(lib_, "KLVerifyData"),
            Sym<decltype(api_.free_memory)>(lib_, "KLFreeMemory")};
    if (!with_sdk) return;
    // The same file, already loaded by the adapter: the same instance.
    fake_lib_ = dlopen((dir_ + "/KLCA_Unit10_Server_SDK.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(fake_lib_, nullptr) << "the adapter did not load the SDK beside it";
    fake_ = {Sym<decltype(fake_.set_online)>(fake_lib_, "FakeSdk_SetOnline"),
             Sym<decltype(fake_.add_point)>(fake_lib_, "FakeSdk_AddPoint"),
             Sym<decltype(fake_.add_code)>(fake_lib_, "FakeSdk_AddCode"),
             Sym<decltype(fake_.clear)>(fake_lib_, "FakeSdk_ClearScript"),
             Sym<decltype(fake_.play)>(fake_lib_, "FakeSdk_Play"),
             Sym<decltype(fake_.wait)>(fake_lib_, "FakeSdk_Wait"),
             Sym<decltype(fake_.stop)>(fake_lib_, "FakeSdk_Stop"),
             Sym<decltype(fake_.line_width)>(fake_lib_, "FakeSdk_LineWidth"),
             Sym<decltype(fake_.cancels)>(fake_lib_, "FakeSdk_CancelCount"),
             Sym<decltype(fake_.title)>(fake_lib_, "FakeSdk_Title")};
  }

  // Establishes, connects and starts a capture.
  void Start() {
    ctx_.host_window = &host_;
    ctx_.placement_window = &placement_;
    ctx_.status_window = &status_;
    ASSERT_EQ(api_.establish(&ctx_), 0);
    ASSERT_NE(ctx_.handle, nullptr);
    ASSERT_EQ(api_.connect(&ctx_), 0);
    ASSERT_EQ(api_.enroll(ctx_.handle), 0);
  }

  // Plays what was scripted once and waits for the end.
  void PlayOnce() {
    fake_.play(1);
    fake_.wait();
  }

  QImage Signature() {
    uint8_t* data = nullptr;
    int32_t size = 0;
    EXPECT_EQ(api_.get(ctx_.handle, &data, &size), 0);
    QImage img;
    if (data) img.loadFromData(data, size, "BMP");
    api_.free_memory(data);
    return img;
  }

  // A horizontal stroke across the terminal at y 400 (pad y 200), x 200..1000 (pad 100..500).
  void ScriptStroke(int pressure) {
    for (int x = 200; x <= 1000; x += 100) fake_.add_point(x, 400, pressure, 0);
    fake_.add_point(1000, 400, pressure, 3);
  }

  std::string dir_;
  std::optional<mw::testing::support::ScopedEnv> reg_, runtime_;
  void* lib_ = nullptr;
  void* fake_lib_ = nullptr;
  SignApi api_{};
  Fake fake_{};
  HostWindow host_{{0, 0, 1000, 800}, {10, 20}};
  HostWindow placement_{{110, 220, 110 + kPadW, 220 + kPadH}};
  HostWindow status_;
  EnrollContext ctx_{};
};

int DarkRun(const QImage& img, int x) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y) n += qGray(img.pixel(x, y)) < 128;
  return n;
}

TEST_F(SignAdapter, StatusesForNullArgumentsAndCallOrders) {
  Load();
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  int32_t size = 5, count = 9;
  EnrollContext empty{};
  EnrollContext no_host{};
  no_host.placement_window = &placement_;
  int marker = 0;
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    int32_t status;
  };
  std::vector<Row> rows = {
      {"establish null", [&] { return api_.establish(nullptr); }, 3},
      {"release null", [&] { return api_.release(nullptr); }, 7},
      {"list before establish", [&] { return api_.list(&empty, &count); }, 7},
      {"info before establish", [&] { return api_.info(&empty); }, 7},
      {"connect before establish", [&] { return api_.connect(&empty); }, 7},
      {"disconnect null", [&] { return api_.disconnect(nullptr); }, 7},
      {"enroll null", [&] { return api_.enroll(nullptr); }, 7},
      {"cancel null", [&] { return api_.cancel(nullptr); }, 7},
      {"get null handle", [&] { return api_.get(nullptr, &data, &size); }, 7},
      {"verify null", [&] { return api_.verify(nullptr); }, 7},
      {"verify data", [&] { return api_.verify(&marker); }, 0},
      {"free null", [&] { return api_.free_memory(nullptr); }, 0},
      {"release of an empty record", [&] { return api_.release(&empty); }, 0},
      // A dialog that cannot be made still answers 0 and leaves the record empty.
      {"establish without host window", [&] { return api_.establish(&no_host); }, 0},
      {"list after a failed establish", [&] { return api_.list(&no_host, &count); }, 7},
  };
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.status) << r.what;
  EXPECT_EQ(no_host.handle, nullptr);

  Start();
  void* h = ctx_.handle;
  EXPECT_NE(ctx_.dialog_window, nullptr);
  EXPECT_TRUE(placement_.Visible());
  EXPECT_EQ(api_.list(&ctx_, nullptr), 8);
  EXPECT_EQ(api_.list(&ctx_, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(api_.info(&ctx_), 0);
  EXPECT_EQ(api_.get(h, nullptr, &size), 8);
  EXPECT_EQ(api_.get(h, &data, nullptr), 8);
  // No confirmed image yet.
  EXPECT_EQ(api_.get(h, &data, &size), -1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(api_.disconnect(h), 0);
  EXPECT_EQ(api_.cancel(h), 0);
  fake_.set_online(-5);
  EXPECT_EQ(api_.list(&ctx_, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(api_.connect(&ctx_), -5);
  // The record's buffer goes with the release.
  ctx_.buffer = malloc(16);
  EXPECT_EQ(api_.release(&ctx_), 0);
  EXPECT_EQ(ctx_.handle, nullptr);
  EXPECT_EQ(ctx_.buffer, nullptr);
  EXPECT_EQ(api_.list(&ctx_, &count), 7);
}

TEST_F(SignAdapter, WithoutTheSdkThereIsNoTerminal) {
  Load(/*with_sdk=*/false);
  ctx_.host_window = &host_;
  ctx_.placement_window = &placement_;
  ASSERT_EQ(api_.establish(&ctx_), 0);
  int32_t count = 7;
  EXPECT_EQ(api_.list(&ctx_, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(api_.connect(&ctx_), enrol::kSdkAbsent);
  EXPECT_EQ(api_.enroll(ctx_.handle), 0);
  EXPECT_EQ(api_.release(&ctx_), 0);
}

TEST_F(SignAdapter, ScriptedSignatureBecomesABmpOfThePad) {
  Load();
  Start();
  EXPECT_EQ(fake_.line_width(), 10);
  EXPECT_EQ(platform::GbkToUtf8(fake_.title()), "手写签字尽量占满全屏");
  EXPECT_FALSE(status_.Text().empty());
  // The dialog covers the placement window, relative to the host's client origin.
  auto* dlg_win = static_cast<HostWindow*>(ctx_.dialog_window);
  ASSERT_NE(dlg_win, nullptr);
  EXPECT_EQ(dlg_win->ScreenRect().left, 100);
  EXPECT_EQ(dlg_win->ScreenRect().top, 200);

  ScriptStroke(0);                                                          // 2 px at x 100..300
  for (int x = 700; x <= 1000; x += 100) fake_.add_point(x, 200, 2047, 0);  // 12 px, pad y 100
  fake_.add_point(1000, 200, 2047, 3);
  fake_.add_point(0, 0, 0, 2);  // end of input: what follows is dropped
  fake_.add_point(0, 0, 0, 4);
  fake_.add_point(100, 700, 2047, 0);
  fake_.add_point(1200, 700, 2047, 0);
  fake_.add_code(0);
  PlayOnce();
  ASSERT_TRUE(host_.WaitFor(enrol::kWmImageReady, 5s));
  EXPECT_FALSE(dlg_win->Visible());

  QImage img = Signature();
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.width(), kPadW);
  EXPECT_EQ(img.height(), kPadH);
  EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(img.pixel(kPadW - 1, kPadH - 1) & 0xFFFFFF, 0xFFFFFFu);
  // Ink along the first stroke, 2 px wide at pressure 0.
  EXPECT_LT(qGray(img.pixel(200, 200)), 128);
  EXPECT_NEAR(DarkRun(img, 200) - DarkRun(img, 50), 2, 1);
  // The second stroke at full pressure: 2047 / (2047 / 10) + 2 = 12 px.
  int dark_at_400 = DarkRun(img, 400);
  EXPECT_NEAR(dark_at_400 - 2, 12, 1);  // both strokes cross x 400
  // Nothing of the points after the end mark.
  EXPECT_EQ(img.pixel(300, 350) & 0xFFFFFF, 0xFFFFFFu);

  // Each fetch is a fresh copy.
  uint8_t *a = nullptr, *b = nullptr;
  int32_t sa = 0, sb = 0;
  ASSERT_EQ(api_.get(ctx_.handle, &a, &sa), 0);
  ASSERT_EQ(api_.get(ctx_.handle, &b, &sb), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(sa, 54 + kPadW * kPadH * 4);
  EXPECT_EQ(sa, sb);
  api_.free_memory(a);
  ctx_.buffer = b;  // left for the release
  EXPECT_EQ(api_.release(&ctx_), 0);
}

TEST_F(SignAdapter, AutoCropCutsTheImageToTheInk) {
  SetSetting("AutoCrop", 1);
  Load();
  Start();
  ScriptStroke(2047);  // pad x 100..500 at y 200, 12 px wide with round caps
  fake_.add_code(0);
  PlayOnce();
  ASSERT_TRUE(host_.WaitFor(enrol::kWmImageReady, 5s));
  QImage img = Signature();
  ASSERT_FALSE(img.isNull());
  EXPECT_NEAR(img.width(), 400 + 12 + 10, 3);
  EXPECT_NEAR(img.height(), 12 + 10, 3);
  EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_LT(qGray(img.pixel(img.width() / 2, img.height() / 2)), 128);
  api_.release(&ctx_);
}

TEST_F(SignAdapter, BlankPadsAndCancelsPostNoImage) {
  for (int crop : {0, 1}) {
    SCOPED_TRACE(crop);
    TearDown();
    lib_ = fake_lib_ = nullptr;
    fs::remove_all(dir_);
    SetUp();
    SetSetting("AutoCrop", crop);
    Load();
    Start();
    fake_.add_code(0);                   // no points at all
    fake_.add_point(500, 500, 1000, 0);  // one pen-down point and its lift: no line
    fake_.add_point(500, 500, 1000, 3);
    fake_.add_code(0);
    PlayOnce();
    EXPECT_EQ(host_.Pending(), 0u);
    uint8_t* data = nullptr;
    int32_t size = 0;
    EXPECT_EQ(api_.get(ctx_.handle, &data, &size), -1);
    // The terminal's cancel, also with nothing drawn.
    fake_.stop();
    ASSERT_EQ(api_.enroll(ctx_.handle), 0);
    fake_.clear();
    fake_.add_code(-9);
    PlayOnce();
    EXPECT_TRUE(host_.WaitFor(enrol::kWmCancelled, 5s));
    api_.release(&ctx_);
  }
}

TEST_F(SignAdapter, PenSizeIsKeptWithinRange) {
  struct Case {
    uint32_t stored;
    int used;
  };
  for (Case c : {Case{0, 10}, Case{5000, 2047}, Case{1, 1}, Case{2047, 2047}}) {
    SCOPED_TRACE(c.stored);
    TearDown();
    lib_ = fake_lib_ = nullptr;
    fs::remove_all(dir_);
    SetUp();
    SetSetting("PenSize", c.stored);
    Load();
    Start();
    EXPECT_EQ(fake_.line_width(), c.used);
    api_.release(&ctx_);
  }
  // A value wider than 4 bytes is no pen size.
  TearDown();
  lib_ = fake_lib_ = nullptr;
  fs::remove_all(dir_);
  SetUp();
  auto key =
      platform::registry::Key::CreateOrOpen(platform::registry::Hive::LocalMachine, kSettingsKey);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetValue(
      "PenSize", {platform::registry::ValueType::Qword, std::string("\x05\0\0\0\0\0\0\0", 8)}));
  Load();
  Start();
  EXPECT_EQ(fake_.line_width(), 10);
  api_.release(&ctx_);
}

TEST_F(SignAdapter, TheDialogWindowTakesPointsConfirmAndClose) {
  Load();
  Start();
  auto* dlg = static_cast<HostWindow*>(ctx_.dialog_window);
  auto draw = [&] {
    for (int32_t x : {200, 600, 1000}) {
      int32_t point[4] = {x, 400, 800, 0};
      dlg->Send(enrol::kWmPoint, reinterpret_cast<uintptr_t>(point));
    }
  };
  draw();
  int cancels = fake_.cancels();
  dlg->Send(enrol::kWmClose);
  EXPECT_GT(fake_.cancels(), cancels);  // connected: the terminal is stopped
  dlg->Send(enrol::kWmConfirm);         // the close cleared the pad: nothing to confirm
  EXPECT_EQ(host_.Pending(), 0u);
  draw();
  dlg->Send(enrol::kWmConfirm);
  ASSERT_TRUE(host_.WaitFor(enrol::kWmImageReady, 5s));
  EXPECT_LT(qGray(Signature().pixel(200, 200)), 128);
  api_.release(&ctx_);
}

TEST_F(SignAdapter, ReleaseWhileTheSdkStillCallsBack) {
  Load();
  Start();
  ScriptStroke(500);
  fake_.add_code(0);
  fake_.add_code(-9);
  fake_.play(0);  // until stopped
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(api_.release(&ctx_), 0);
  std::this_thread::sleep_for(20ms);  // late callbacks find no dialog
  fake_.stop();
}

}  // namespace
