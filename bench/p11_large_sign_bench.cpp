// What the pieces of SignLargeDataB64 cost: a 64 MiB base64 text signed in 64 pieces of 1 MiB
// through the p11 service against one SignB64 of the same text, on a soft key's SM2 certificate.
// The two are taken in turn in every iteration, so that both share the machine's moments; the
// ratio of their sums is printed after the runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bench/figure_reporter.h"
#include "bench/soft_key_service.h"
#include "mwservice/common/base64.h"

namespace {

using namespace mw;
using namespace mw::bench;

constexpr size_t kPieces = 64;
constexpr size_t kPieceSize = 1 << 20;  // base64 characters

Service& TheService() {
  OneSetup(0);
  static Service s(false, ws::service::ServiceId::P11);
  return s;
}

// The base64 text of 48 MiB of data: 64 MiB, cut into whole 1 MiB pieces.
const std::string& Text() {
  static const std::string text = [] {
    std::string data(kPieces * kPieceSize / 4 * 3, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));
    return common::Base64Encode(data);
  }();
  return text;
}

std::vector<std::string> PieceParams() {
  std::vector<std::string> params;
  for (size_t i = 0; i < kPieces; ++i) {
    params.push_back(R"({"dataB64":")" + Text().substr(i * kPieceSize, kPieceSize) +
                     R"(","packNum":)" + std::to_string(kPieces) + R"(,"curIndex":)" +
                     std::to_string(i) + "}");
  }
  return params;
}

// The reply must succeed and, for a signing call, carry a signature.
bool Signed(Service& svc, benchmark::State& state, std::string_view method,
            const std::string& param, bool signs) {
  auto r = svc.page->Call(method, param, std::chrono::minutes(5));
  const bool ok = r && r->rfind(R"({"ret":0,)", 0) == 0 &&
                  (r->find(R"("signature":"")") == std::string::npos) == signs;
  if (!ok) {
    state.SkipWithError(
        (std::string(method) + " failed: " + (r ? r->substr(0, 200) : r.error().message)).c_str());
  }
  return ok;
}

void BM_LargeDataInTurn(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto& svc = TheService();
  const std::vector<std::string> pieces = PieceParams();
  const std::string whole = R"({"b64data":")" + Text() + R"("})";
  Clock::duration piecewise{}, once{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (!Signed(svc, state, "SignLargeDataB64", pieces[i], i + 1 == pieces.size())) return;
    }
    auto t1 = Clock::now();
    if (!Signed(svc, state, "SignB64", whole, true)) return;
    auto t2 = Clock::now();
    piecewise += t1 - t0;
    once += t2 - t1;
  }
  auto seconds = [n = static_cast<double>(state.iterations())](Clock::duration d) {
    return std::chrono::duration<double>(d).count() / n;
  };
  state.counters["pieces_s"] = seconds(piecewise);
  state.counters["whole_s"] = seconds(once);
  state.counters["ratio"] = seconds(piecewise) / seconds(once);
}

BENCHMARK(BM_LargeDataInTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void PrintRatio(const FigureReporter& f, std::ostream& out) {
  if (double r = f.Counter("BM_LargeDataInTurn", "ratio"); r > 0) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "SignLargeDataB64 64 x 1 MiB: %.3f s, SignB64 of the 64 MiB: %.3f s, ratio "
                  "%.2f\n",
                  f.Counter("BM_LargeDataInTurn", "pieces_s"),
                  f.Counter("BM_LargeDataInTurn", "whole_s"), r);
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return RunAndPrint(argc, argv, [](const FigureReporter& f) { PrintRatio(f, std::cout); });
}
