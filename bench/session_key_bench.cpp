// EncryptFile on a session key of the soft key, through the service, against the middleware's
// software SM4 stream (SymEncryptStream) with the same key over the same 64 MiB file. The
// ratio is printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "bench/figure_reporter.h"
#include "bench/soft_key_service.h"
#include "mwservice/common/base64.h"
#include "mwservice/middleware/soft_crypto.h"

namespace {

using namespace mw;
using namespace mw::bench;

constexpr int64_t kFileSize = 64LL << 20;
const std::string kKey = "0123456789abcdef";

Setup& TheSetup() { return OneSetup(kFileSize); }
Service& TheService() { return OneService(kFileSize); }

// A session key on the soft key set from kKey, SM4 in ECB mode.
const std::string& KeyId() {
  static const std::string id = [] {
    auto certs = middleware::GetCerts(middleware::CertKindCrypt);
    if (certs.size() != 1) Die("the bench key has no encryption certificate");
    const std::string param = R"({"sn":")" + certs.front()->Parsed().serialDecimal +
                              R"(","alg":"SM4","key":")" + common::Base64Encode(kKey) + R"("})";
    auto r = TheService().page->Call("SetSymmKey", param);
    const std::string head = R"({"ret":0,"keyId":")";
    if (!r || r->rfind(head, 0) != 0) Die("SetSymmKey: " + (r ? *r : r.error().message));
    return r->substr(head.size(), 36);
  }();
  return id;
}

void BM_EncryptFileService(benchmark::State& state) {
  auto& svc = TheService();
  const std::string out = TheSetup().root + "/encrypted";
  const std::string param = R"({"keyId":")" + KeyId() + R"(","file":")" + TheSetup().file +
                            R"(","encryptFile":")" + out + R"(","padding":"pkcs5"})";
  for (auto _ : state) svc.Call(state, "EncryptFile", param);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_SymEncryptStream(benchmark::State& state) {
  TheService();
  const std::string out = TheSetup().root + "/soft-encrypted";
  middleware::CipherParam param;
  param.PaddingType = 1;
  const auto key = crypto::AsBytes(kKey);
  for (auto _ : state) {
    std::ifstream in(TheSetup().file, std::ios::binary);
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    auto st = middleware::SymEncryptStream(middleware::kAlgSm4Ecb, key, param, in, o, {});
    if (!st) {
      state.SkipWithError(st.error().message.c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(BM_EncryptFileService)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_SymEncryptStream)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();

void PrintRatios(const bench::FigureReporter& f, std::ostream& out) {
  double svc = f.Counter("BM_EncryptFileService", "bytes_per_second") / (1 << 20),
         soft = f.Counter("BM_SymEncryptStream", "bytes_per_second") / (1 << 20);
  if (svc > 0 && soft > 0) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "EncryptFile 64 MiB on a soft session key: %.1f MiB/s, SymEncryptStream "
                  "%.1f MiB/s, ratio %.2f\n",
                  svc, soft, soft / svc);
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return mw::bench::RunAndPrint(
      argc, argv, [](const mw::bench::FigureReporter& f) { PrintRatios(f, std::cout); });
}
