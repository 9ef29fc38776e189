// What the service adds to a signature: Sign (SM2, small data) through a websocket
// connection, less one round trip of the same frame through a bare echo server, against the
// same signature made by calling the soft key's SKF functions directly (and the method alone,
// called without a socket), each alone and the three in turn, and the direct signature after
// a sleep; and SignFile over a 100 MB file against SM3 over the same file. The ratios are
// printed after the runs.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "bench/bare_echo.h"
#include "bench/figure_reporter.h"
#include "bench/sm3_file.h"
#include "bench/soft_key_service.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/skf/skf_api.h"

namespace {

using namespace mw;
using namespace mw::bench;

constexpr char kSmallData[] = "a small text of the kind pages sign, 64 bytes long: 0123456789";
constexpr int64_t kFileSize = 100LL << 20;

Setup& TheSetup() { return OneSetup(kFileSize); }
// With a core of their own, the page and the echo's client poll for their replies without
// sleeping: on a VM the core of a client that slept through a signature (about 300 us) takes
// far longer to wake than after an echo's few microseconds, and that wake-up, which is no
// work of the service, would stay in "Sign less one echo" unsubtracted. Run on one core
// (taskset -c N), they block: a spinning client there would take the service's time.
bool SpinningClients() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}
Service& TheService() { return OneService(kFileSize, SpinningClients()); }

// The soft key's own functions, reached as a vendor library is: by path and name.
struct DirectKey {
  DirectKey() {
    void* h = dlopen(TheSetup().lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) Die(dlerror());
    auto sym = [h](const char* name) {
      void* f = dlsym(h, name);
      if (!f) Die(std::string("no ") + name);
      return f;
    };
    auto connect = reinterpret_cast<decltype(&SKF_ConnectDev)>(sym("SKF_ConnectDev"));
    auto openApp = reinterpret_cast<decltype(&SKF_OpenApplication)>(sym("SKF_OpenApplication"));
    auto verifyPin = reinterpret_cast<decltype(&SKF_VerifyPIN)>(sym("SKF_VerifyPIN"));
    auto openContainer = reinterpret_cast<decltype(&SKF_OpenContainer)>(sym("SKF_OpenContainer"));
    sign = reinterpret_cast<decltype(&SKF_ECCSignData)>(sym("SKF_ECCSignData"));
    std::string dev = kDev, app = kApp, container = kContainer, pin = kPin;
    ULONG retry = 0;
    if (connect(dev.data(), &hDev) || openApp(hDev, app.data(), &hApp) ||
        verifyPin(hApp, USER_TYPE, pin.data(), &retry) ||
        openContainer(hApp, container.data(), &hContainer)) {
      Die("the soft key did not open");
    }
  }

  decltype(&SKF_ECCSignData) sign = nullptr;
  DEVHANDLE hDev = nullptr;
  HAPPLICATION hApp = nullptr;
  HCONTAINER hContainer = nullptr;
};

std::string SignParam() {
  return R"({"sn":")" + TheService().cert->Parsed().serialDecimal + R"(","data":")" + kSmallData +
         R"("})";
}

void BM_SignService(benchmark::State& state) {
  auto& svc = TheService();
  const std::string param = SignParam();
  for (auto _ : state) svc.Call(state, "Sign", param);
}

// The Sign method called in this thread, without a socket.
void BM_SignMethod(benchmark::State& state) {
  auto& svc = TheService();
  const std::string frame = "1|Sign|" + SignParam();
  for (auto _ : state) {
    ws::handler::RequestContext ctx;
    ctx.env = svc.env;
    auto r = svc.spec.table->HandleRequest(ctx, frame);
    if (r.rfind(R"(1|Sign|{"ret":0,)", 0) != 0) {
      state.SkipWithError(r.c_str());
      break;
    }
  }
}

// A client of a bare echo server on the same websocket layer; it spins as the page does.
std::unique_ptr<testing::wsclient::WsClient> EchoClient(const bench::BareEcho& echo,
                                                        benchmark::State& state) {
  testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  o.spin = SpinningClients();
  auto c = testing::wsclient::WsClient::Connect(echo.Port(), o);
  if (!c) {
    state.SkipWithError(c.error().message.c_str());
    return nullptr;
  }
  return std::move(*c);
}

bool Echo(testing::wsclient::WsClient& c, const std::string& frame, benchmark::State& state) {
  auto r = c.Call(frame);
  if (r && *r == frame) return true;
  state.SkipWithError("wrong echo");
  return false;
}

// The same signature without the service: the pre-hash SM3(Z ‖ data) and the key's signing.
bool DirectSign(const Service& svc, benchmark::State& state) {
  static DirectKey key;
  const auto data = crypto::AsBytes(std::string_view(kSmallData));
  auto e = svc.cert->Sm2PreHash(data, {});
  ECCSIGNATUREBLOB sig{};
  if (!e || key.sign(key.hContainer, e->data(), static_cast<ULONG>(e->size()), &sig)) {
    state.SkipWithError("SKF_ECCSignData failed");
    return false;
  }
  benchmark::DoNotOptimize(sig);
  return true;
}

// The Sign frame through the bare echo.
void BM_SignFrameEcho(benchmark::State& state) {
  auto& svc = TheService();
  bench::BareEcho echo(svc.pool);
  auto c = EchoClient(echo, state);
  if (!c) return;
  const std::string frame = "1|Sign|" + SignParam();
  for (auto _ : state) {
    if (!Echo(*c, frame, state)) break;
  }
}

void BM_SignDirectSkf(benchmark::State& state) {
  auto& svc = TheService();
  for (auto _ : state) {
    if (!DirectSign(svc, state)) break;
  }
}

// The direct signature by a thread that has slept a moment before it, as an I/O thread waits
// for the page's next frame: where a core that sleeps comes back slow (a virtual machine's),
// this is the pace of any work that follows a wait. Not part of the ratios.
void BM_SignDirectAfterSleep(benchmark::State& state) {
  auto& svc = TheService();
  for (auto _ : state) {
    state.PauseTiming();
    usleep(20);
    state.ResumeTiming();
    if (!DirectSign(svc, state)) break;
  }
}

// The three above in turn, each iteration: Sign through the service, its frame through the
// echo, the direct signature. This machine's speed drifts by a tenth and more over seconds;
// taken in turn, the three share those moments, and the figure is the ratio of their sums.
// The echo has an I/O thread of its own, which waits between its frames as the service's
// does between calls.
void BM_SignInTurn(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto& svc = TheService();
  ws::IoPool echoPool(1);
  bench::BareEcho echo(echoPool);
  auto c = EchoClient(echo, state);
  if (!c) return;
  const std::string param = SignParam(), frame = "1|Sign|" + param;
  Clock::duration service{}, echoed{}, direct{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    svc.Call(state, "Sign", param);
    auto t1 = Clock::now();
    if (!Echo(*c, frame, state)) break;
    auto t2 = Clock::now();
    if (!DirectSign(svc, state)) break;
    auto t3 = Clock::now();
    service += t1 - t0;
    echoed += t2 - t1;
    direct += t3 - t2;
  }
  auto us = [n = static_cast<double>(state.iterations())](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / n;
  };
  state.counters["service_us"] = us(service);
  state.counters["echo_us"] = us(echoed);
  state.counters["direct_us"] = us(direct);
  state.counters["ratio"] = us(service - echoed) / us(direct);
}

void BM_SignFileService(benchmark::State& state) {
  auto& svc = TheService();
  const std::string param =
      R"({"sn":")" + svc.cert->Parsed().serialDecimal + R"(","file":")" + TheSetup().file + R"("})";
  for (auto _ : state) svc.Call(state, "SignFile", param);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// SM3 over the same file, read 1 MiB at a time: the floor of any signature over it.
void BM_Sm3File(benchmark::State& state) {
  unsigned char md[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    if (!bench::Sm3OfFile(TheSetup().file, md)) {
      state.SkipWithError("SM3 over the file failed");
      break;
    }
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Five repetitions each for the calls, three for the files, interleaved (RunAndPrint); the
// ratios use the medians.
BENCHMARK(BM_SignService)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_SignMethod)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_SignFrameEcho)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_SignDirectSkf)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_SignDirectAfterSleep)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_SignInTurn)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_SignFileService)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_Sm3File)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();

void PrintRatios(const bench::FigureReporter& f, std::ostream& out) {
  double svc = f.Seconds("BM_SignService"), direct = f.Seconds("BM_SignDirectSkf");
  double echo = f.Seconds("BM_SignFrameEcho");
  double file = f.Counter("BM_SignFileService", "bytes_per_second") / (1 << 20),
         sm3 = f.Counter("BM_Sm3File", "bytes_per_second") / (1 << 20);
  char line[256];
  if (svc > 0 && direct > 0) {
    std::snprintf(line, sizeof line,
                  "Sign SM2 small data: service %.1f us, direct SKF %.1f us, ratio %.2f\n",
                  svc * 1e6, direct * 1e6, svc / direct);
    out << line;
  }
  if (svc > 0 && direct > 0 && echo > 0) {
    std::snprintf(line, sizeof line,
                  "Sign less one echo round trip (%.1f us): %.1f us, ratio to direct %.2f\n",
                  echo * 1e6, (svc - echo) * 1e6, (svc - echo) / direct);
    out << line;
  }
  if (double r = f.Counter("BM_SignInTurn", "ratio"); r > 0) {
    std::snprintf(line, sizeof line,
                  "Taken in turn: service %.1f us, echo %.1f us, direct %.1f us; Sign less one "
                  "echo round trip, ratio to direct %.2f\n",
                  f.Counter("BM_SignInTurn", "service_us"), f.Counter("BM_SignInTurn", "echo_us"),
                  f.Counter("BM_SignInTurn", "direct_us"), r);
    out << line;
  }
  if (double slept = f.Seconds("BM_SignDirectAfterSleep"); slept > 0 && direct > 0) {
    std::snprintf(line, sizeof line,
                  "Direct SKF right after a short sleep of its thread: %.1f us, %.2f of direct\n",
                  slept * 1e6, slept / direct);
    out << line;
  }
  double method = f.Seconds("BM_SignMethod");
  if (method > 0 && direct > 0) {
    std::snprintf(line, sizeof line,
                  "Sign method without the socket: %.1f us, ratio to direct %.2f\n", method * 1e6,
                  method / direct);
    out << line;
  }
  if (file > 0 && sm3 > 0) {
    std::snprintf(line, sizeof line,
                  "SignFile 100 MB: %.1f MB/s, SM3 over the file %.1f MB/s, throughput ratio "
                  "%.2f\n",
                  file, sm3, file / sm3);
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return mw::bench::RunAndPrint(
      argc, argv, [](const mw::bench::FigureReporter& f) { PrintRatios(f, std::cout); });
}
