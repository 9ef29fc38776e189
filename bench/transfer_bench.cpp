// Downloads and uploads of 256 MiB over loopback: through the mw service (DownloadFile,
// UploadFile) against curl, both against the same test server in the same run. The service
// runs in a child process of its own, so that its peak memory (VmHWM) is its own: the page,
// the server and curl stay out of it. Three repetitions; the ratios use the medians.
//
//   bench_transfer [benchmark flags]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/figure_reporter.h"
#include "bench/service_child.h"
#include "platform/process.h"
#include "testing/httpserver/http_server.h"
#include "testing/wsclient/ws_client.h"

namespace {

using namespace mw;
namespace fs = std::filesystem;
constexpr uint64_t kSize = 256ull << 20;

struct Bench {
  std::string dir;
  std::unique_ptr<bench::ServiceChild> child;
  long long rssBefore = 0;
  std::unique_ptr<testing::httpserver::HttpServer> server;
  std::unique_ptr<testing::wsclient::WsClient> page;
  std::string source;  // the file uploaded
  std::string target;  // where downloads go
};

Bench* g = nullptr;
std::atomic<uint64_t> g_received{0};  // the body of the last upload

// Whether the last transfer moved the whole file: the upload's body (the file and its part
// headers) at the server, the download in the target.
bool Whole(bool upload) {
  if (upload) return g_received.load() >= kSize;
  std::error_code ec;
  return fs::file_size(g->target, ec) == kSize;
}

bool Start(Bench& b) {
  b.dir = "/tmp/bench_transfer_" + std::to_string(getpid());
  fs::create_directories(b.dir);
  b.source = b.dir + "/source.bin";
  b.target = b.dir + "/target.bin";
  std::ofstream(b.source, std::ios::binary) << testing::httpserver::StreamBody(kSize);
  b.child = std::make_unique<bench::ServiceChild>("transfer", b.dir);
  if (!b.child->Port()) return false;
  // Made after the fork, so that none of its pages are the child's.
  b.server = std::make_unique<testing::httpserver::HttpServer>(
      [](const testing::httpserver::Request& req) {
        testing::httpserver::Response r;
        if (req.method == "GET") r.streamSize = kSize;
        g_received = req.bodySize;
        return r;
      });
  b.server->DiscardBodies(true);
  testing::wsclient::ClientOptions o;
  o.path = "/middleware";
  auto c = testing::wsclient::WsClient::Connect(b.child->Port(), o);
  if (!c) return false;
  b.page = std::move(*c);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  b.rssBefore = bench::StatusBytes(b.child->Pid(), "VmRSS");
  return true;
}

void Stop(Bench& b) {
  b.page.reset();
  b.child.reset();
  b.server.reset();
  fs::remove_all(b.dir);
}

void CallService(benchmark::State& state, const std::string& method, const nlohmann::json& p) {
  for (auto _ : state) {
    g_received = 0;
    auto r = g->page->Call("1|" + method + "|" + p.dump(), std::chrono::minutes(5));
    if (!r || r->find("{\"ret\":0") == std::string::npos) {
      state.SkipWithError((r ? *r : r.error().message).c_str());
      break;
    }
    if (!Whole(method == "UploadFile")) {
      state.SkipWithError("the file did not arrive whole");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void RunCurl(benchmark::State& state, std::vector<std::string> args, bool upload) {
  args.insert(args.begin(), {"curl", "-s", "-S", "--noproxy", "*"});
  for (auto _ : state) {
    g_received = 0;
    platform::ProcessSpec spec;
    spec.program = "curl";
    spec.argv = args;
    spec.closeStdin = true;
    auto p = platform::Process::Start(spec);
    if (!p) {
      state.SkipWithError(p.error().c_str());
      break;
    }
    if (auto w = (*p)->Wait(std::chrono::minutes(5)); !w) {
      state.SkipWithError(("curl: " + w.error()).c_str());
      break;
    }
    if (!Whole(upload)) {
      state.SkipWithError("the file did not arrive whole");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_DownloadService(benchmark::State& state) {
  CallService(state, "DownloadFile", {{"url", g->server->Url() + "/dl"}, {"file", g->target}});
}
void BM_DownloadCurl(benchmark::State& state) {
  RunCurl(state, {"-o", g->target, g->server->Url() + "/dl"}, false);
}
void BM_UploadService(benchmark::State& state) {
  CallService(state, "UploadFile", {{"url", g->server->Url() + "/up"}, {"file", g->source}});
}
void BM_UploadCurl(benchmark::State& state) {
  // Without "Expect: 100-continue", as the service sends it: the test server sends no interim
  // answer, and curl would wait a second for one.
  RunCurl(
      state,
      {"-o", "/dev/null", "-H", "Expect:", "-F", "file=@" + g->source, g->server->Url() + "/up"},
      true);
}

BENCHMARK(BM_DownloadService)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_DownloadCurl)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_UploadService)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_UploadCurl)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();

void PrintRatios(const bench::FigureReporter& f, std::ostream& out) {
  const double mib = static_cast<double>(kSize) / (1 << 20);
  char line[256];
  for (const char* what : {"Download", "Upload"}) {
    double svc = f.Seconds(std::string("BM_") + what + "Service");
    double curl = f.Seconds(std::string("BM_") + what + "Curl");
    if (svc <= 0 || curl <= 0) continue;
    std::snprintf(line, sizeof line,
                  "%s %.0f MiB: service %.0f ms (%.0f MiB/s), curl %.0f ms (%.0f MiB/s), "
                  "ratio %.2f\n",
                  what, mib, svc * 1e3, mib / svc, curl * 1e3, mib / curl, svc / curl);
    out << line;
  }
  std::snprintf(line, sizeof line, "Service memory: %.1f MiB before, peak %.1f MiB\n",
                static_cast<double>(g->rssBefore) / (1 << 20),
                static_cast<double>(bench::StatusBytes(g->child->Pid(), "VmHWM")) / (1 << 20));
  out << line;
}

}  // namespace

int main(int argc, char** argv) {
  Bench b;
  g = &b;
  if (!Start(b)) {
    std::cerr << "the service did not start\n";
    Stop(b);
    return 1;
  }
  int rc = bench::RunAndPrint(argc, argv,
                              [](const bench::FigureReporter& f) { PrintRatios(f, std::cout); });
  Stop(b);
  return rc;
}
