// Small calls through the service loop (Connection, dispatch, a method, the reply queue)
// against a bare echo server on the same websocket layer, as an outside client sees them: each
// round on a fresh connection, service and echo rounds in pairs, the order turned at each pair,
// and the medians of the pairs' ratios (one connection's median is bimodal, so one draw each
// would compare chance). The throughput of 8 and 64 connections, and what 1000 idle
// connections cost the service, alone and beside 1000 idle connections to the HTTP endpoints
// on the same I/O threads. Then the installed mwservice from outside: a small call of each
// method set that reaches no key or terminal against the bare echo program, each in a process
// of its own, with the CPU time each process spends a call; 64 connections of each; and its
// start to the first upgrade against "mwservice -h" run to its exit. Those need the demo's
// fixed ports: run the program through scripts/netns-run. The ratios are printed after the
// runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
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
    testing::wsclient::FillTestTable(table);
    spec = ws::service::ServiceSpec{
        ws::service::ServiceId::Mw, "mw", "/middleware", &table, nullptr, false, false, false};
    service = *ws::WsServer::Listen(pool, {}, {ws::service::MakeRoute(spec, threads)});
    serve = std::thread([this] { (void)service->Serve(); });
    http = *ws::HttpServer::Listen(pool, {}, ws::handler::http::HttpRoutes({}));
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
  ws::handler::HandlerMap table;
  ws::service::ServiceSpec spec;
  ws::IoPool pool{4};
  ws::service::ConnectionThreads threads;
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

std::unique_ptr<testing::wsclient::WsClient> Connect(benchmark::State& state, uint16_t port) {
  testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  auto c = testing::wsclient::WsClient::Connect(port, o);
  if (!c) {
    state.SkipWithError(c.error().message.c_str());
    return nullptr;
  }
  return std::move(*c);
}

// Round trips of one call on one connection, each timed: p50 and p99 (the threads' average)
// and the rate of calls as counters. An echo's reply is the call; a method's says "ret":0.
void TimedCalls(benchmark::State& state, testing::wsclient::WsClient& c, const std::string& call,
                bool echo) {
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

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The CPU time of a process's threads so far, in nanoseconds, as the scheduler counts it (finer
// than the clock ticks of getrusage or /proc/PID/stat). A thread that ends in between takes
// its time with it: the rounds start none.
double ProcessCpuNs(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double run = 0;
    if (in >> run) ns += run;
  }
  return ns;
}

// Where a round connects: a server and the process that serves it (0: this one, whose CPU
// time is not told apart).
struct Target {
  uint16_t port = 0;
  std::string path;
  pid_t pid = 0;
  bool echo = false;  // its reply is the call; a method's starts with the call's "id|name|"
};

struct Round {
  double p50Us = 0;
  double cpuUsPerCall = 0;  // 0 without a pid
};

constexpr int kWarmCalls = 20;
constexpr int kRoundCalls = 2000;
constexpr int kPairs = 16;

bool GoodReply(const Target& t, const std::string& call, const Result<std::string>& r) {
  if (!r) return false;
  if (t.echo) return *r == call;
  const size_t name = call.find('|');
  const size_t end = name == std::string::npos ? name : call.find('|', name + 1);
  return end != std::string::npos && r->compare(0, end + 1, call, 0, end + 1) == 0;
}

// A call and its reply, past the event frames ("2|...") that a method set sends a page that
// has just connected.
Result<std::string> CallPastEvents(testing::wsclient::WsClient& c, const Target& t,
                                   const std::string& call) {
  auto r = c.Call(call);
  while (!t.echo && r && r->rfind("2|", 0) == 0) r = c.ReadText();
  return r;
}

// One round: a fresh connection, a few calls that are not timed, then the timed ones.
std::optional<Round> TimeRound(const Target& t, const std::string& call, std::string& why) {
  testing::wsclient::ClientOptions o = bench::DemoPage();
  o.path = t.path;
  auto c = testing::wsclient::WsClient::Connect(t.port, o);
  if (!c) {
    why = "connect to " + std::to_string(t.port) + t.path + ": " + c.error().message;
    return std::nullopt;
  }
  auto wrong = [&](const Result<std::string>& r) {
    why = "wrong reply to " + call + ": " + (r ? *r : r.error().message);
    return std::nullopt;
  };
  for (int i = 0; i < kWarmCalls; ++i) {
    auto r = CallPastEvents(**c, t, call);
    if (!GoodReply(t, call, r)) return wrong(r);
  }
  std::vector<double> us(kRoundCalls);
  const double cpu0 = t.pid ? ProcessCpuNs(t.pid) : 0;
  for (auto& u : us) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = CallPastEvents(**c, t, call);
    auto t1 = std::chrono::steady_clock::now();
    if (!GoodReply(t, call, r)) return wrong(r);
    u = std::chrono::duration<double, std::micro>(t1 - t0).count();
  }
  const double cpu1 = t.pid ? ProcessCpuNs(t.pid) : 0;
  return Round{Median(us), (cpu1 - cpu0) / 1e3 / kRoundCalls};
}

// kPairs pairs of rounds, the service's and the echo's, the first of each pair in turn; the
// medians of the rounds and of the pairs' ratios as counters.
void PairedRounds(benchmark::State& state, const Target& service, const Target& echo,
                  const std::string& call) {
  std::vector<double> p50, echoP50, ratio, cpu, echoCpu, cpuRatio;
  std::string why;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      std::optional<Round> a, b;
      if (pair % 2 == 0) {
        a = TimeRound(service, call, why);
        if (a) b = TimeRound(echo, call, why);
      } else {
        b = TimeRound(echo, call, why);
        if (b) a = TimeRound(service, call, why);
      }
      if (!a || !b) return state.SkipWithError(why.c_str());
      p50.push_back(a->p50Us);
      echoP50.push_back(b->p50Us);
      ratio.push_back(a->p50Us / b->p50Us);
      if (a->cpuUsPerCall > 0 && b->cpuUsPerCall > 0) {
        cpu.push_back(a->cpuUsPerCall);
        echoCpu.push_back(b->cpuUsPerCall);
        cpuRatio.push_back(a->cpuUsPerCall / b->cpuUsPerCall);
      }
    }
  }
  state.counters["p50_us"] = Median(p50);
  state.counters["echo_p50_us"] = Median(echoP50);
  state.counters["p50_ratio"] = Median(ratio);
  if (!cpuRatio.empty()) {
    state.counters["cpu_us"] = Median(cpu);
    state.counters["echo_cpu_us"] = Median(echoCpu);
    state.counters["cpu_ratio"] = Median(cpuRatio);
  }
}

// The service's Echo method against the bare echo, both in this process.
void BM_SmallCallPairs(benchmark::State& state) {
  PairedRounds(state, {S().service->Port(), "/middleware", 0, true},
               {S().bare.Port(), "/middleware", 0, true}, "1|Echo|{\"data\":\"hello\"}");
}

// The calls of 64 pages while 8 others sit in a call that waits for their answer.
void BM_ServiceCallWhile8Blocked(benchmark::State& state) {
  static std::vector<std::unique_ptr<testing::wsclient::WsClient>> blocked;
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
    state.counters["rss_added_mib"] = static_cast<double>(after["VmRSS"] - before_["VmRSS"]) / 1024;
  }

 private:
  std::map<std::string, long> before_;
};

// A page that has said its welcome and then waits; null (and the benchmark's error) when it
// could not.
std::unique_ptr<testing::wsclient::WsClient> IdlePage(benchmark::State& state) {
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
  std::vector<std::unique_ptr<testing::wsclient::WsClient>> pages;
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
  std::vector<std::unique_ptr<testing::wsclient::WsClient>> pages;
  std::vector<int> http;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      auto c = IdlePage(state);
      if (!c) break;
      pages.push_back(std::move(c));
      // A preflight: answered with 204 and no body, and the connection stays.
      auto h = testing::wsclient::HttpKeptOpen(S().http->Port(),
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

constexpr uint16_t kPmr3Port = 18212, kP11Port = 17212;

// The installed service (with the "/pmr3" and p11 sets beside the middleware's) and the echo
// program, started once and kept for every benchmark; the service is started again only to
// change where it logs.
class Outside {
 public:
  // The service logging to "console" or "file", or none (and the reason) when it cannot run.
  bench::Spawned* Service(const std::string& logOut, std::string& why) {
    if (demo_.Dir().empty()) {
      why = "the demo folder did not install: see " + demo_.Root() + "/install.log";
      return nullptr;
    }
    if (logOut_ != logOut) {
      StopService();
      if (testing::wsclient::WsClient::Connect(bench::kDemoPort, bench::DemoPage())) {
        why = "the demo's port is served already: run through scripts/netns-run";
        return nullptr;
      }
      if (!setsEnabled_ && !(setsEnabled_ = demo_.EnableSets())) {
        why = "wsConfig.json has no mw-service port";
        return nullptr;
      }
      if (!demo_.SetLogOut(logOut)) {
        why = "wsConfig.json has no logOut";
        return nullptr;
      }
      service_ = bench::Spawned::Start({demo_.Service()},
                                       {demo_.Dir(), demo_.Root() + "/mwservice.stderr", false});
      page_ = service_ ? bench::ConnectWhenUp() : nullptr;
      if (!page_ || !SetsUp()) {
        why = "mwservice did not start: see " + demo_.Root() + "/mwservice.stderr";
        return nullptr;
      }
      logOut_ = logOut;
    }
    return service_.get();
  }
  // The echo program's port, 0 (and the reason) when it did not start.
  uint16_t Echo(std::string& why) {
    if (!echo_) {
      echo_ =
          bench::Spawned::Start({MW_BUILD_DIR "/bench/bench_echo_server"}, {{}, "/dev/null", true});
      int port = echo_ ? std::atoi(echo_->ReadLine().c_str()) : 0;
      if (port > 0) echoPort_ = static_cast<uint16_t>(port);
    }
    if (!echoPort_) why = "the echo program did not start";
    return echoPort_;
  }
  pid_t EchoPid() const { return echo_ ? echo_->Pid() : 0; }
  // The other sets' ports, which the service opens after the middleware's.
  static bool SetsUp() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (auto [port, path] : {std::pair{kPmr3Port, "/pmr3"}, std::pair{kP11Port, "/test"}}) {
      testing::wsclient::ClientOptions o = bench::DemoPage();
      o.path = path;
      while (!testing::wsclient::WsClient::Connect(port, o)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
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
  bool setsEnabled_ = false;
  std::string logOut_;
  std::unique_ptr<bench::Spawned> service_, echo_;
  uint16_t echoPort_ = 0;
  std::unique_ptr<testing::wsclient::WsClient> page_;
};

Outside& O() {
  static Outside o;
  return o;
}

// A method set's small call: its port and path on the demo configuration and the call.
struct SetCall {
  uint16_t port;
  const char* path;
  const char* call;
};

// The installed service and the echo program, each found or started; false after the
// benchmark's error.
bool OutsideTargets(benchmark::State& state, const SetCall& set, const std::string& logOut,
                    Target& service, Target& echo) {
  std::string why;
  auto* s = O().Service(logOut, why);
  uint16_t echoPort = s ? O().Echo(why) : 0;
  if (!s || !echoPort) {
    state.SkipWithError(why.c_str());
    return false;
  }
  service = {set.port, set.path, s->Pid(), false};
  echo = {echoPort, set.path, O().EchoPid(), true};
  return true;
}

void OutsideCall(benchmark::State& state, SetCall set, const std::string& logOut) {
  Target service, echo;
  if (!OutsideTargets(state, set, logOut, service, echo)) return;
  PairedRounds(state, service, echo, set.call);
}

// Calls a second of 64 fresh connections, a thread each calling for kSpan, and the CPU time the
// serving process spent a call (0 without a pid); none (and why) when a call failed.
struct Rate {
  double callsPerS = 0;
  double cpuUsPerCall = 0;
};
std::optional<Rate> RunConnections(const Target& t, const std::string& call, std::string& why) {
  constexpr int kConnections = 64;
  constexpr auto kSpan = std::chrono::milliseconds(500);
  std::vector<std::unique_ptr<testing::wsclient::WsClient>> clients;
  testing::wsclient::ClientOptions o = bench::DemoPage();
  o.path = t.path;
  for (int i = 0; i < kConnections; ++i) {
    auto c = testing::wsclient::WsClient::Connect(t.port, o);
    if (!c) {
      why = "connect: " + c.error().message;
      return std::nullopt;
    }
    clients.push_back(std::move(*c));
  }
  std::atomic<bool> go{false}, failed{false};
  std::atomic<long> calls{0};
  std::chrono::steady_clock::time_point end;
  std::vector<std::thread> threads;
  for (auto& c : clients) {
    threads.emplace_back([&, client = c.get()] {
      while (!go.load()) std::this_thread::yield();
      long n = 0;
      while (std::chrono::steady_clock::now() < end) {
        if (!GoodReply(t, call, CallPastEvents(*client, t, call))) {
          failed = true;
          break;
        }
        ++n;
      }
      calls += n;
    });
  }
  const double cpu0 = t.pid ? ProcessCpuNs(t.pid) : 0;
  const auto start = std::chrono::steady_clock::now();
  end = start + kSpan;
  go = true;
  for (auto& th : threads) th.join();
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu1 = t.pid ? ProcessCpuNs(t.pid) : 0;
  if (failed || calls == 0) {
    why = "a call of 64 connections failed";
    return std::nullopt;
  }
  return Rate{static_cast<double>(calls) / secs, (cpu1 - cpu0) / 1e3 / static_cast<double>(calls)};
}

// 64 connections of the service's and of the echo's in pairs of rounds, the first in turn: the
// median share of the echo's rate and of the CPU a call.
void BM_Outside64Connections(benchmark::State& state) {
  constexpr SetCall set{bench::kDemoPort, "/middleware", "1|GetDevices|{}"};
  Target service, echo;
  if (!OutsideTargets(state, set, "console", service, echo)) return;
  std::vector<double> share, rate, echoRate, cpuRatio;
  std::string why;
  for (auto _ : state) {
    for (int pair = 0; pair < 6; ++pair) {
      std::optional<Rate> a, b;
      if (pair % 2 == 0) {
        a = RunConnections(service, set.call, why);
        if (a) b = RunConnections(echo, set.call, why);
      } else {
        b = RunConnections(echo, set.call, why);
        if (b) a = RunConnections(service, set.call, why);
      }
      if (!a || !b) return state.SkipWithError(why.c_str());
      rate.push_back(a->callsPerS);
      echoRate.push_back(b->callsPerS);
      share.push_back(a->callsPerS / b->callsPerS);
      if (a->cpuUsPerCall > 0 && b->cpuUsPerCall > 0)
        cpuRatio.push_back(a->cpuUsPerCall / b->cpuUsPerCall);
    }
  }
  state.counters["calls_per_s"] = Median(rate);
  state.counters["echo_calls_per_s"] = Median(echoRate);
  state.counters["share"] = Median(share);
  if (!cpuRatio.empty()) state.counters["cpu_ratio"] = Median(cpuRatio);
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

// The pairs of rounds are taken in each benchmark (PairedRounds); the throughputs of many
// connections five times each, interleaved (RunAndPrint), the figures being the medians.
BENCHMARK(BM_SmallCallPairs)->Iterations(1)->UseRealTime();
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
// The installed service: a call of each set, the middleware's with either log.
BENCHMARK_CAPTURE(OutsideCall, GetDevices, {bench::kDemoPort, "/middleware", "1|GetDevices|{}"},
                  "console")
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(OutsideCall, GetDriverStatus,
                  {bench::kDemoPort, "/middleware", "1|GetDriverStatus|{}"}, "console")
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(OutsideCall, P11GetDeviceCount, {kP11Port, "/test", "1|GetDeviceCount|"},
                  "console")
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(OutsideCall, Pmr3GetDeviceInfo, {kPmr3Port, "/pmr3", "1|GetDeviceInfo|{}"},
                  "console")
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_Outside64Connections)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(OutsideCall, GetDevicesFileLog,
                  {bench::kDemoPort, "/middleware", "1|GetDevices|{}"}, "file")
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_StartToFirstUpgrade)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_HelpToExit)->UseManualTime()->Iterations(20)->Repetitions(5)->ReportAggregatesOnly();

void PrintRatios(const bench::FigureReporter& f, std::ostream& out) {
  char line[512];
  auto pairs = [&](const std::string& name, const std::string& what) {
    double ratio = f.Counter(name, "p50_ratio");
    if (ratio <= 0) return;
    int n = std::snprintf(line, sizeof line,
                          "%s, fresh connections, medians of %d pairs: p50 %.1f us, echo %.1f us, "
                          "ratio %.2f",
                          what.c_str(), kPairs, f.Counter(name, "p50_us"),
                          f.Counter(name, "echo_p50_us"), ratio);
    double cpu = f.Counter(name, "cpu_ratio");
    if (cpu > 0 && n > 0 && static_cast<size_t>(n) < sizeof line) {
      std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                    "; CPU a call %.1f us, echo %.1f us, ratio %.2f", f.Counter(name, "cpu_us"),
                    f.Counter(name, "echo_cpu_us"), cpu);
    }
    out << line << "\n";
  };
  pairs("BM_SmallCallPairs", "small call in this process");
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
  for (const char* name : {"GetDevices", "GetDriverStatus", "P11GetDeviceCount",
                           "Pmr3GetDeviceInfo", "GetDevicesFileLog"}) {
    pairs(std::string("OutsideCall/") + name, std::string("installed mwservice ") + name);
  }
  double share = f.Counter("BM_Outside64Connections", "share");
  if (share > 0) {
    std::snprintf(line, sizeof line,
                  "installed mwservice, 64 connections: %.0f calls/s, echo program %.0f calls/s, "
                  "share %.2f; CPU a call ratio %.2f\n",
                  f.Counter("BM_Outside64Connections", "calls_per_s"),
                  f.Counter("BM_Outside64Connections", "echo_calls_per_s"), share,
                  f.Counter("BM_Outside64Connections", "cpu_ratio"));
    out << line;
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
