// Frames of the screen share per second: a 1920 x 1080 picture from a fake capturer, scaled to
// 1280 x 720, JPEG at quality 40 and written to the fake terminal over the adb channel, against
// the floor: JPEG-40 encoding alone of that 1280 x 720 frame. The scaling alone shows where
// the rest goes.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>

#include "bench/figure_reporter.h"
#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"

namespace {

using namespace std::chrono_literals;
namespace pmr3 = mw::pmr3;

// A desktop-like picture: a gradient, a block of fine squares and lines of "text".
pmr3::connect::handler::RgbaImage Desktop() {
  constexpr int w = 1920, h = 1080;
  pmr3::connect::handler::RgbaImage p{w, h,
                                      std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 255)};
  uint32_t seed = 7;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* d = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
      d[0] = static_cast<uint8_t>(x * 255 / w);
      d[1] = static_cast<uint8_t>(y * 255 / h);
      d[2] = 160;
      if (x > 200 && x < 900 && y > 150 && y < 600 && ((x / 6 + y / 6) % 2))
        d[0] = d[1] = d[2] = 30;
      seed = seed * 1103515245 + 12345;
      if (x > 1000 && y % 20 < 12 && (seed >> 28) < 5) d[0] = d[1] = d[2] = 0;
    }
  }
  return p;
}

const pmr3::connect::handler::RgbaImage& Picture() {
  static const pmr3::connect::handler::RgbaImage p = Desktop();
  return p;
}

class FakeCapturer : public pmr3::connect::handler::ScreenCapturer {
 public:
  mw::Result<pmr3::connect::handler::DisplayRect> Bounds(int) override {
    return pmr3::connect::handler::DisplayRect{0, 0, 1920, 1080};
  }
  mw::Result<pmr3::connect::handler::RgbaImage> CaptureRect(
      const pmr3::connect::handler::DisplayRect&) override {
    return Picture();
  }
};

// The fake terminal and a handler over adb, as the tests set them up.
struct Rig {
  Rig() {
    std::ofstream(link.bin + "/pmr3Config.json")
        << R"({"connect":{"channalType":"adb","adbChannal":{"localPortBase":10000,)"
        << R"("remotePortBase":20000},"screenShare":{"imageType":"jpeg","quality":40}}})";
    pmr3::config::PmrConfig cfg;
    cfg.connect.emplace();
    cfg.connect->channalType = "adb";
    cfg.connect->adbChannal = pmr3::config::AdbChannalConfig{10000, 20000};
    auto m = std::make_unique<pmr3::connect::handler::ChannalManager>(std::move(cfg), connector,
                                                                      [] { return nullptr; });
    m->retryPause = 10ms;
    handler = std::make_unique<pmr3::connect::handler::ConnectHandler>(std::move(m));
    handler->SetScreenCapturer(std::make_shared<FakeCapturer>());
  }
  mw::pmr3::connect::channal::testing::LinkRig link;
  mw::pmr3::connect::channal::hid::vx::HidVxLibrary lib;
  mw::pmr3::connect::channal::hid::HidConnector connector{lib, WYQHID_SOCKET_LIB};
  std::unique_ptr<pmr3::connect::handler::ConnectHandler> handler;
};

Rig& TheRig() {
  static Rig r;
  return r;
}

// One iteration: one more frame taken whole by the terminal, the share running throughout.
void BM_ShareFrameToTerminal(benchmark::State& state) {
  auto& rig = TheRig();
  size_t seen = rig.link.terminal->Requests().size();
  if (auto st = rig.handler->StartScreenShare(); !st) {
    state.SkipWithError(st.error().What().c_str());
    return;
  }
  // The first frame after the start is not counted.
  if (!rig.link.terminal->WaitForRequests(++seen, 10s)) {
    state.SkipWithError("no frame");
    return;
  }
  for (auto _ : state) {
    if (!rig.link.terminal->WaitForRequests(++seen, 10s)) {
      state.SkipWithError("no frame");
      break;
    }
  }
  rig.handler->StopScreenShareTasks();
}

void BM_Jpeg40Alone(benchmark::State& state) {
  const auto frame = pmr3::connect::handler::ResizeLanczos3(Picture(), 1280, 720);
  for (auto _ : state) {
    auto jpeg = pmr3::connect::handler::EncodeImage(frame, "jpeg", 40);
    benchmark::DoNotOptimize(jpeg);
  }
}

void BM_ScaleAlone(benchmark::State& state) {
  for (auto _ : state) {
    auto frame = pmr3::connect::handler::ResizeLanczos3(Picture(), 1280, 720);
    benchmark::DoNotOptimize(frame);
  }
}

BENCHMARK(BM_ShareFrameToTerminal)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Jpeg40Alone)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_ScaleAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  (void)Picture();
  (void)TheRig();
  return mw::bench::RunAndPrint(argc, argv, [](const mw::bench::FigureReporter& f) {
    const double share = f.Seconds("BM_ShareFrameToTerminal");
    const double jpeg = f.Seconds("BM_Jpeg40Alone");
    const double scale = f.Seconds("BM_ScaleAlone");
    if (share > 0 && jpeg > 0) {
      std::cout << "screen share, 1920x1080 to 1280x720 JPEG 40 to the fake terminal: " << 1 / share
                << " frames/s against " << 1 / jpeg
                << " JPEG-40 encodes/s of the frame alone; ratio " << share / jpeg
                << " (time, lower is better); the scaling alone " << scale * 1e3 << " ms\n";
    }
  });
}
