// A 200 MiB file posted as a multipart form over loopback: through the common streamed upload
// with the 256 KiB pipe that both of the service's uploads (the mw set's and the terminal's)
// use, against curl -F of the same file, to the same test server that counts and discards the
// body, in the same run. Three repetitions; the ratio uses the medians.
//
//   bench_upload [benchmark flags]
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "bench/figure_reporter.h"
#include "mwservice/common/upload.h"
#include "platform/process.h"
#include "testing/httpserver/http_server.h"

namespace {

using namespace mw;
namespace fs = std::filesystem;
constexpr uint64_t kSize = 200ull << 20;

struct Bench {
  std::string dir;
  std::string source;
  std::unique_ptr<testing::httpserver::HttpServer> server;
};

Bench* g = nullptr;
std::atomic<uint64_t> g_received{0};  // the body of the last upload

void Start(Bench& b) {
  b.dir = "/tmp/bench_upload_" + std::to_string(getpid());
  fs::create_directories(b.dir);
  b.source = b.dir + "/source.pdf";
  std::ofstream(b.source, std::ios::binary) << testing::httpserver::StreamBody(kSize);
  b.server = std::make_unique<testing::httpserver::HttpServer>(
      [](const testing::httpserver::Request& req) {
        g_received = req.bodySize;
        return testing::httpserver::Response{200, {}, "ok"};
      });
  b.server->DiscardBodies(true);
}

void Upload(benchmark::State& state, size_t pipeSize) {
  auto client = common::GetHttpClientWithUrl(nullptr, g->server->Url());
  if (!client) {
    state.SkipWithError(client.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    g_received = 0;
    int fd = ::open(g->source.c_str(), O_RDONLY | O_CLOEXEC);
    auto r = common::UploadStream(
        *client, g->server->Url() + "/up", "source.pdf",
        [fd](char* buf, size_t size) -> Result<size_t> {
          ssize_t n = ::read(fd, buf, size);
          if (n < 0) return Fail(std::strerror(errno));
          return static_cast<size_t>(n);
        },
        pipeSize);
    ::close(fd);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    if (g_received < kSize) {
      state.SkipWithError("the file did not arrive whole");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_UploadPipe256K(benchmark::State& state) { Upload(state, 256 << 10); }

void BM_Curl(benchmark::State& state) {
  // Without "Expect: 100-continue", as the upload sends it: the test server sends no interim
  // answer, and curl would wait a second for one.
  const std::vector<std::string> args = {"curl",
                                         "-s",
                                         "-o",
                                         "/dev/null",
                                         "-H",
                                         "Expect:",
                                         "-F",
                                         "file=@" + g->source,
                                         g->server->Url() + "/up"};
  for (auto _ : state) {
    g_received = 0;
    platform::ProcessSpec spec;
    spec.program = "curl";
    spec.argv = args;
    spec.closeStdin = true;
    auto p = platform::Process::Start(spec);
    if (!p) {
      state.SkipWithError(p.error().c_str());
      return;
    }
    if (auto w = (*p)->Wait(std::chrono::minutes(5)); !w) {
      state.SkipWithError(("curl: " + w.error()).c_str());
      return;
    }
    if (g_received < kSize) {
      state.SkipWithError("the file did not arrive whole");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_UploadPipe256K)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_Curl)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();

void PrintRatios(const bench::FigureReporter& f) {
  const double mib = static_cast<double>(kSize) / (1 << 20);
  const double curl = f.Seconds("BM_Curl");
  char line[256];
  const double up = f.Seconds("BM_UploadPipe256K");
  if (up <= 0 || curl <= 0) return;
  std::snprintf(line, sizeof line,
                "Upload %.0f MiB, pipe of 256K: %.0f ms (%.0f MiB/s), curl -F %.0f ms "
                "(%.0f MiB/s), ratio %.2f\n",
                mib, up * 1e3, mib / up, curl * 1e3, mib / curl, up / curl);
  std::cout << line;
}

}  // namespace

int main(int argc, char** argv) {
  Bench b;
  g = &b;
  Start(b);
  int rc = bench::RunAndPrint(argc, argv, PrintRatios);
  b.server.reset();
  fs::remove_all(b.dir);
  return rc;
}
