// Round trip and throughput of small calls through the service loop (Connection, dispatch,
// a method, the reply queue), against a bare echo server on the same websocket layer.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <list>
#include <mutex>

#include "mwservice/common/log.h"
#include "mwservice/ws/service/service.h"
#include "testing/wsclient/test_methods.h"
#include "testing/wsclient/ws_client.h"

namespace {

using namespace mw;

struct Servers {
  Servers() {
    // The service logs every frame; keep that off the terminal but in the measurement.
    log::SetLog("", "ws_bench", "/tmp/ws_bench_log_" + std::to_string(::getpid()));
    testing::FillTestTable(table);
    spec = service::ServiceSpec{
        service::ServiceId::Mw, "mw", "/middleware", &table, nullptr, false, false, false};
    service = *ws::WsServer::Listen(pool, {}, {service::MakeRoute(spec, threads)});
    bare = *ws::WsServer::Listen(
        pool, {}, {ws::Route{"/middleware", [this](std::shared_ptr<ws::WsStream> s) {
                               std::weak_ptr<ws::WsStream> weak = s;
                               ws::WsStream::Callbacks cb;
                               cb.onMessage = [weak](std::string&& m, bool) {
                                 if (auto st = weak.lock()) st->Send("1|Echo|" + m.substr(7));
                                 return true;
                               };
                               cb.onPeerClose = [](uint16_t) { return std::string(); };
                               cb.onWritten = [] {};
                               cb.onEnd = [](ws::WsStream::End) {};
                               s->Start(std::move(cb));
                               std::lock_guard lk(mu);
                               streams.push_back(s);
                             }}});
    serveA = std::thread([this] { (void)service->Serve(); });
    serveB = std::thread([this] { (void)bare->Serve(); });
  }
  ~Servers() {
    service->Stop();
    bare->Stop();
    serveA.join();
    serveB.join();
    threads.CloseAll();
    for (auto& s : streams) s->Close();
    pool.Stop();
  }
  handler::HandlerMap table;
  service::ServiceSpec spec;
  ws::IoPool pool{4};
  service::ConnectionThreads threads;
  std::unique_ptr<ws::WsServer> service, bare;
  std::thread serveA, serveB;
  std::mutex mu;
  std::list<std::shared_ptr<ws::WsStream>> streams;
};

Servers& S() {
  static Servers s;
  return s;
}

void Calls(benchmark::State& state, bool viaService) {
  uint16_t port = viaService ? S().service->Port() : S().bare->Port();
  testing::ClientOptions o;
  o.path = "/middleware";
  auto c = testing::WsClient::Connect(port, o);
  if (!c) {
    state.SkipWithError(c.error().message.c_str());
    return;
  }
  const std::string call = "1|Echo|{\"data\":\"hello\"}";
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = (*c)->Call(call);
    auto t1 = std::chrono::steady_clock::now();
    if (!r || *r != call) {
      state.SkipWithError("wrong reply");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  using C = benchmark::Counter;
  state.counters["p50_us"] = C(us[us.size() / 2], C::kAvgThreads);
  state.counters["p99_us"] = C(us[std::min(us.size() - 1, us.size() * 99 / 100)], C::kAvgThreads);
  state.counters["calls_per_s"] = C(static_cast<double>(us.size()), C::kIsRate);
}

void BM_ServiceCall(benchmark::State& state) { Calls(state, true); }
void BM_BareEcho(benchmark::State& state) { Calls(state, false); }

BENCHMARK(BM_ServiceCall)->UseRealTime();
BENCHMARK(BM_BareEcho)->UseRealTime();
BENCHMARK(BM_ServiceCall)->Threads(8)->UseRealTime();
BENCHMARK(BM_BareEcho)->Threads(8)->UseRealTime();
BENCHMARK(BM_ServiceCall)->Threads(64)->UseRealTime();
BENCHMARK(BM_BareEcho)->Threads(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
