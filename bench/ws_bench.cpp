// Round trip and throughput of small calls through the service loop (Connection, dispatch,
// a method, the reply queue), against a bare echo server on the same websocket layer, and
// what 1000 idle connections cost the service, alone and beside 1000 idle connections to the
// HTTP endpoints on the same I/O threads. Then the installed mwservice from outside: its
// GetDevices and GetDriverStatus calls on the demo configuration, against the bare echo
// program, each in a process of its own, and its start to the first upgrade against
// "mwservice -h" run to its exit. Those need the demo's fixed ports: run the program through
// scripts/netns-run. The ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "bench/bare_echo.h"
#include "bench/demo_process.h"
#include "bench/figure_reporter.h"
#include "mwservice/common/log.h"
#include "mwservice/ws/handler/http/http_handlers.h"
#include "mwservice/ws/http_server.h"
#include "mwservice/ws/service/service.h"
#include "testing/wsclient/test_methods.h"
#include "testing/wsclient/ws_client.h"

namespace {

using namespace mw;

struct Servers {
  Servers() {
    // The service logs every frame; keep that off the terminal but in the measurement.
    log::SetLog("", "ws_bench", logFolder);
    testing::FillTestTable(table);
    spec = service::ServiceSpec{
        service::ServiceId::Mw, "mw", "/middleware", &table, nullptr, false, false, false};
    service = *ws::WsServer::Listen(pool, {}, {service::MakeRoute(spec, threads)});
    serve = std::thread([this] { (void)service->Serve(); });
    http = *ws::HttpServer::Listen(pool, {}, handler::http::HttpRoutes({}));
    serveHttp = std::thread([this] { (void)http->Serve(); });
  }
  ~Servers() {
    http->Stop();
    serveHttp.join();
    service->Stop();
    serve.join();
    threads.CloseAll();
    // Hundreds of megabytes after a run.
    log::CloseLogFile();
    std::error_code ec;
    std::filesystem::remove_all(logFolder, ec);
  }
  const std::string logFolder = "/tmp/ws_bench_log_" + std::to_string(::getpid());
  handler::HandlerMap table;
  service::ServiceSpec spec;
  ws::IoPool pool{4};
  service::ConnectionThreads threads;
  bench::BareEcho bare{pool};
  std::unique_ptr<ws::WsServer> service;
  std::thread serve;
  std::unique_ptr<ws::HttpServer> http;
  std::thread serveHttp;
};

Servers& S() {
  static Servers s;
  return s;
}

std::unique_ptr<testing::WsClient> Connect(benchmark::State& state, uint16_t port) {
  testing::ClientOptions o;
  o.path = "/middleware";
  auto c = testing::WsClient::Connect(port, o);
  if (!c) {
    state.SkipWithError(c.error().message.c_str());
    return nullptr;
  }
  return std::move(*c);
}

// Round trips of one call on one connection, each timed: p50 and p99 (the threads' average)
// and the rate of calls as counters. An echo's reply is the call; a method's says "ret":0.
void TimedCalls(benchmark::State& state, testing::WsClient& c, const std::string& call, bool echo) {
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.Call(call);
    auto t1 = std::chrono::steady_clock::now();
    if (!r || (echo ? *r != call : r->find("\"ret\":0") == std::string::npos)) {
      state.SkipWithError(("wrong reply: " + (r ? *r : r.error().message)).c_str());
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

void Calls(benchmark::State& state, bool viaService) {
  auto c = Connect(state, viaService ? S().service->Port() : S().bare.Port());
  if (c) TimedCalls(state, *c, "1|Echo|{\"data\":\"hello\"}", true);
}

void BM_ServiceCall(benchmark::State& state) { Calls(state, true); }
void BM_BareEcho(benchmark::State& state) { Calls(state, false); }

// The calls of 64 pages while 8 others sit in a call that waits for their answer.
void BM_ServiceCallWhile8Blocked(benchmark::State& state) {
  static std::vector<std::unique_ptr<testing::WsClient>> blocked;
  if (state.thread_index() == 0) {
    for (int i = 0; i < 8; ++i) {
      auto b = Connect(state, S().service->Port());
      if (!b || !b->Call("1|Progress")) {
        state.SkipWithError("the blocked call did not start");
        break;
      }
      blocked.push_back(std::move(b));
    }
  }
  Calls(state, true);
  if (state.thread_index() == 0) {
    for (auto& b : blocked) {
      if (!b->Call("3|Progress|done")) state.SkipWithError("a blocked call did not end");
    }
    blocked.clear();
  }
}

std::map<std::string, long> ProcStatus() {
  std::map<std::string, long> out;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    try {
      out[line.substr(0, colon)] = std::stol(line.substr(colon + 1));
    } catch (...) {
    }
  }
  return out;
}

// What a number of idle connections costs: the file limit raised for them first, and then,
// once they are open and the helpers of their start have left, the process's threads and
// resident memory against before.
class IdleCost {
 public:
  explicit IdleCost(rlim_t files) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < files) {
      lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, files);
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    before_ = ProcStatus();
  }
  void Record(benchmark::State& state) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto after = ProcStatus();
    state.counters["threads"] = static_cast<double>(after["Threads"]);
    state.counters["rss_mib"] = static_cast<double>(after["VmRSS"]) / 1024;
    state.counters["rss_added_mib"] =
        static_cast<double>(after["VmRSS"] - before_["VmRSS"]) / 1024;
  }

 private:
  std::map<std::string, long> before_;
};

// A page that has said its welcome and then waits; null (and the benchmark's error) when it
// could not.
std::unique_ptr<testing::WsClient> IdlePage(benchmark::State& state) {
  auto c = Connect(state, S().service->Port());
  if (!c || !c->Call(R"(0|{"name":"idle","time":1})")) {
    state.SkipWithError("an idle page did not connect");
    return nullptr;
  }
  return c;
}

// 1000 idle pages: the process's threads and resident memory (the clients' ends are in the
// same process and cost little).
void BM_IdleConnections(benchmark::State& state) {
  IdleCost cost(4096);
  std::vector<std::unique_ptr<testing::WsClient>> pages;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      auto c = IdlePage(state);
      if (!c) return;
      pages.push_back(std::move(c));
    }
  }
  cost.Record(state);
}

// 1000 idle pages on the websocket service and 1000 idle connections to the HTTP endpoints
// at once, on the same I/O threads.
void BM_IdleHttpAndWsConnections(benchmark::State& state) {
  IdleCost cost(8192);
  std::vector<std::unique_ptr<testing::WsClient>> pages;
  std::vector<int> http;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      auto c = IdlePage(state);
      if (!c) break;
      pages.push_back(std::move(c));
      // A preflight: answered with 204 and no body, and the connection stays.
      auto h = testing::HttpKeptOpen(S().http->Port(),
                                     "OPTIONS /view HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      if (h) http.push_back(h->fd);
      if (!h || h->head.rfind("HTTP/1.1 204", 0) != 0) {
        state.SkipWithError("an HTTP connection was not answered");
        break;
      }
    }
  }
  cost.Record(state);
  for (int fd : http) ::close(fd);
}

// The installed service and the echo program, started once and kept for every repetition;
// the service is started again only to change where it logs.
class Outside {
 public:
  // The service logging to "console" or "file", or none (and the reason) when it cannot run.
  testing::WsClient* Service(const std::string& logOut, std::string& why) {
    if (demo_.Dir().empty()) {
      why = "the demo folder did not install: see " + demo_.Root() + "/install.log";
      return nullptr;
    }
    if (logOut_ != logOut) {
      StopService();
      if (testing::WsClient::Connect(bench::kDemoPort, bench::DemoPage())) {
        why = "the demo's port is served already: run through scripts/netns-run";
        return nullptr;
      }
      if (!demo_.SetLogOut(logOut)) {
        why = "wsConfig.json has no logOut";
        return nullptr;
      }
      service_ = bench::Spawned::Start({demo_.Service()},
                                       {demo_.Dir(), demo_.Root() + "/mwservice.stderr", false});
      page_ = service_ ? bench::ConnectWhenUp() : nullptr;
      if (!page_) {
        why = "mwservice did not start: see " + demo_.Root() + "/mwservice.stderr";
        return nullptr;
      }
      logOut_ = logOut;
    }
    return page_.get();
  }
  testing::WsClient* Echo(std::string& why) {
    if (!echo_) {
      echo_ =
          bench::Spawned::Start({MW_BUILD_DIR "/bench/bench_echo_server"}, {{}, "/dev/null", true});
      int port = echo_ ? std::atoi(echo_->ReadLine().c_str()) : 0;
      if (port > 0) {
        auto c = testing::WsClient::Connect(static_cast<uint16_t>(port), bench::DemoPage());
        if (c) echoPage_ = std::move(*c);
      }
    }
    if (!echoPage_) why = "the echo program did not start";
    return echoPage_.get();
  }
  bench::DemoFolder& Demo() { return demo_; }
  // The service stopped, its port free for a start of another.
  void StopService() {
    page_.reset();
    service_.reset();
    logOut_.clear();
  }

 private:
  bench::DemoFolder demo_;
  std::string logOut_;
  std::unique_ptr<bench::Spawned> service_, echo_;
  std::unique_ptr<testing::WsClient> page_, echoPage_;
};

Outside& O() {
  static Outside o;
  return o;
}

void InstalledCall(benchmark::State& state, const std::string& method, const std::string& logOut) {
  std::string why;
  auto* c = O().Service(logOut, why);
  if (!c) return state.SkipWithError(why.c_str());
  // The first calls of a started service load what later ones find ready.
  for (int i = 0; i < 50; ++i) (void)c->Call("1|" + method + "|{}");
  TimedCalls(state, *c, "1|" + method + "|{}", false);
}

void EchoProgramCall(benchmark::State& state, const std::string& method) {
  std::string why;
  auto* c = O().Echo(why);
  if (!c) return state.SkipWithError(why.c_str());
  TimedCalls(state, *c, "1|" + method + "|{}", true);
}

// From the exec of the installed service to its first upgrade, each start timed alone; the
// service is stopped after each, outside the time.
void BM_StartToFirstUpgrade(benchmark::State& state) {
  O().StopService();
  auto& demo = O().Demo();
  if (demo.Dir().empty()) return state.SkipWithError("the demo folder did not install");
  if (!demo.SetLogOut("console")) return state.SkipWithError("wsConfig.json has no logOut");
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto s =
        bench::Spawned::Start({demo.Service()}, {demo.Dir(), demo.Root() + "/start.stderr", false});
    auto page = s ? bench::ConnectWhenUp() : nullptr;
    auto t1 = std::chrono::steady_clock::now();
    if (!page) return state.SkipWithError("mwservice did not start");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    page.reset();
    s->Stop();
  }
}

// "mwservice -h": the same exec, dynamic loading and static start, to its exit.
void BM_HelpToExit(benchmark::State& state) {
  auto& demo = O().Demo();
  if (demo.Dir().empty()) return state.SkipWithError("the demo folder did not install");
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto s = bench::Spawned::Start({demo.Service(), "-h"}, {demo.Dir(), "/dev/null", false});
    int status = s ? s->Wait() : -1;
    auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status)) return state.SkipWithError("mwservice -h did not exit");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}

// The pairs compared run five times each, interleaved (RunAndPrint); the figures are the
// medians.
BENCHMARK(BM_ServiceCall)->UseRealTime()->Repetitions(5)->MinTime(1)->ReportAggregatesOnly();
BENCHMARK(BM_BareEcho)->UseRealTime()->Repetitions(5)->MinTime(1)->ReportAggregatesOnly();
BENCHMARK(BM_ServiceCall)->Threads(8)->UseRealTime();
BENCHMARK(BM_BareEcho)->Threads(8)->UseRealTime();
BENCHMARK(BM_ServiceCall)
    ->Threads(64)
    ->UseRealTime()
    ->Repetitions(5)
    ->MinTime(1)
    ->ReportAggregatesOnly();
BENCHMARK(BM_BareEcho)
    ->Threads(64)
    ->UseRealTime()
    ->Repetitions(5)
    ->MinTime(1)
    ->ReportAggregatesOnly();
BENCHMARK(BM_ServiceCallWhile8Blocked)->Threads(64)->UseRealTime();
BENCHMARK(BM_IdleConnections)->Iterations(1)->UseRealTime();
BENCHMARK(BM_IdleHttpAndWsConnections)->Iterations(1)->UseRealTime();
// The installed service's pairs, five times each and interleaved with the rest.
BENCHMARK_CAPTURE(InstalledCall, GetDevices, "GetDevices", "console")
    ->UseRealTime()
    ->Repetitions(5)
    ->MinTime(1)
    ->ReportAggregatesOnly();
BENCHMARK_CAPTURE(InstalledCall, GetDriverStatus, "GetDriverStatus", "console")
    ->UseRealTime()
    ->Repetitions(5)
    ->MinTime(1)
    ->ReportAggregatesOnly();
BENCHMARK_CAPTURE(InstalledCall, GetDevicesFileLog, "GetDevices", "file")
    ->UseRealTime()
    ->Repetitions(5)
    ->MinTime(1)
    ->ReportAggregatesOnly();
BENCHMARK_CAPTURE(InstalledCall, GetDriverStatusFileLog, "GetDriverStatus", "file")
    ->UseRealTime()
    ->Repetitions(5)
    ->MinTime(1)
    ->ReportAggregatesOnly();
BENCHMARK_CAPTURE(EchoProgramCall, GetDevices, "GetDevices")
    ->UseRealTime()
    ->Repetitions(5)
    ->MinTime(1)
    ->ReportAggregatesOnly();
BENCHMARK_CAPTURE(EchoProgramCall, GetDriverStatus, "GetDriverStatus")
    ->UseRealTime()
    ->Repetitions(5)
    ->MinTime(1)
    ->ReportAggregatesOnly();
BENCHMARK(BM_StartToFirstUpgrade)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_HelpToExit)->UseManualTime()->Iterations(20)->Repetitions(5)->ReportAggregatesOnly();

void PrintRatios(const bench::FigureReporter& f, std::ostream& out) {
  char line[256];
  double p50 = f.Counter("BM_ServiceCall", "p50_us"), bareP50 = f.Counter("BM_BareEcho", "p50_us");
  if (p50 > 0 && bareP50 > 0) {
    std::snprintf(line, sizeof line,
                  "small call, 1 connection, p50: service %.1f us, bare echo %.1f us, ratio %.2f\n",
                  p50, bareP50, p50 / bareP50);
    out << line;
  }
  double rate = f.Counter("BM_ServiceCall", "calls_per_s", 64),
         bareRate = f.Counter("BM_BareEcho", "calls_per_s", 64);
  if (rate > 0 && bareRate > 0) {
    std::snprintf(line, sizeof line,
                  "64 connections: service %.0f calls/s, bare echo %.0f calls/s, share %.2f\n",
                  rate, bareRate, rate / bareRate);
    out << line;
  }
  double threads = f.Counter("BM_IdleConnections", "threads");
  if (threads > 0) {
    std::snprintf(line, sizeof line,
                  "1000 idle connections: %.0f threads, RSS %.1f MiB (%.1f MiB added)\n", threads,
                  f.Counter("BM_IdleConnections", "rss_mib"),
                  f.Counter("BM_IdleConnections", "rss_added_mib"));
    out << line;
  }
  threads = f.Counter("BM_IdleHttpAndWsConnections", "threads");
  if (threads > 0) {
    std::snprintf(line, sizeof line,
                  "1000 idle websocket and 1000 idle HTTP connections: %.0f threads, RSS %.1f MiB "
                  "(%.1f MiB added)\n",
                  threads, f.Counter("BM_IdleHttpAndWsConnections", "rss_mib"),
                  f.Counter("BM_IdleHttpAndWsConnections", "rss_added_mib"));
    out << line;
  }
  for (const char* method : {"GetDevices", "GetDriverStatus"}) {
    double echo = f.Counter(std::string("EchoProgramCall/") + method, "p50_us");
    for (const char* log : {"", "FileLog"}) {
      double call = f.Counter(std::string("InstalledCall/") + method + log, "p50_us");
      if (call <= 0 || echo <= 0) continue;
      std::snprintf(line, sizeof line,
                    "installed mwservice %s (%s log), 1 connection, p50: %.1f us, echo program "
                    "%.1f us, ratio %.2f\n",
                    method, *log ? "file" : "console", call, echo, call / echo);
      out << line;
    }
  }
  double start = f.Seconds("BM_StartToFirstUpgrade"), help = f.Seconds("BM_HelpToExit");
  if (start > 0 && help > 0) {
    std::snprintf(line, sizeof line,
                  "start to the first upgrade %.1f ms, mwservice -h to its exit %.1f ms, "
                  "ratio %.2f\n",
                  start * 1e3, help * 1e3, start / help);
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return mw::bench::RunAndPrint(
      argc, argv, [](const mw::bench::FigureReporter& f) { PrintRatios(f, std::cout); });
}
