// The service's software cipher and digest over files, against OpenSSL on the same bytes:
// EncryptSoftFile (SM4-CBC, PKCS#5) over a 256 MiB file against an EVP_sm4_cbc loop that reads
// and writes 4096 bytes at a time with the same key and IV, and DigestFile (SM3) over the same
// file against an EVP_sm3 loop, and against the floor of any digest of the file: EVP_sm3 over
// read(2) of 1 MiB at a time (its throughput ratio is the service's over the floor's). Then the
// peak memory of the process while EnvelopeMessageBigFile runs over a 1 GiB file for the soft
// key's SM2 encryption certificate: the peak is reset (clear_refs) just before the call, so it
// must stay near the memory before.
// The files live in the setup's temporary folder, removed at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "bench/figure_reporter.h"
#include "bench/service_child.h"
#include "bench/sm3_file.h"
#include "bench/soft_key_service.h"
#include "mwservice/common/base64.h"

namespace {

using namespace mw;
using namespace mw::bench;

constexpr int64_t kFileSize = 256LL << 20;
constexpr int64_t kBigFileSize = 1LL << 30;
constexpr size_t kChunk = 4096;
const std::string kKey = "0123456789abcdef";
const std::string kIv = "fedcba9876543210";

Setup& TheSetup() { return OneSetup(kFileSize); }
Service& TheService() { return OneService(kFileSize); }

double MiB(double bytes) { return bytes / (1 << 20); }

// Reads the file kChunk bytes at a time into take; false on a read error.
template <class Take>
bool EachChunk(const std::string& path, Take&& take) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> buf(kChunk);
  while (in) {
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0 && !take(buf.data(), static_cast<size_t>(in.gcount()))) return false;
  }
  return in.eof();
}

void BM_EncryptSoftFileService(benchmark::State& state) {
  auto& svc = TheService();
  const std::string out = TheSetup().root + "/encrypted";
  const std::string param = R"({"key":")" + common::Base64Encode(kKey) + R"(","iv":")" +
                            common::Base64Encode(kIv) + R"(","alg":"SM4_CBC","file":")" +
                            TheSetup().file + R"(","encryptFile":")" + out +
                            R"(","padding":"pkcs5"})";
  for (auto _ : state) svc.Call(state, "EncryptSoftFile", param);
  state.SetBytesProcessed(state.iterations() * kFileSize);
  std::remove(out.c_str());
}

void BM_EncryptEvp(benchmark::State& state) {
  TheService();
  const std::string out = TheSetup().root + "/evp-encrypted";
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  const auto* key = reinterpret_cast<const unsigned char*>(kKey.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(kIv.data());
  std::vector<unsigned char> cipher(kChunk + 16);
  for (auto _ : state) {
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    int n = 0;
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, key, iv) == 1 &&
              EachChunk(TheSetup().file,
                        [&](const unsigned char* p, size_t len) {
                          if (EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, p,
                                                static_cast<int>(len)) != 1)
                            return false;
                          o.write(reinterpret_cast<const char*>(cipher.data()), n);
                          return true;
                        }) &&
              EVP_EncryptFinal_ex(ctx.get(), cipher.data(), &n) == 1;
    o.write(reinterpret_cast<const char*>(cipher.data()), n);
    o.close();
    if (!ok || !o) {
      state.SkipWithError("EVP SM4-CBC failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  std::remove(out.c_str());
}

void BM_DigestFileService(benchmark::State& state) {
  auto& svc = TheService();
  const std::string param = R"({"alg":"SM3","file":")" + TheSetup().file + R"("})";
  for (auto _ : state) svc.Call(state, "DigestFile", param);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_DigestEvp(benchmark::State& state) {
  TheService();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  for (auto _ : state) {
    bool ok = EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr) == 1 &&
              EachChunk(TheSetup().file,
                        [&](const unsigned char* p, size_t len) {
                          return EVP_DigestUpdate(ctx.get(), p, len) == 1;
                        }) &&
              EVP_DigestFinal_ex(ctx.get(), md, &mdLen) == 1;
    if (!ok) {
      state.SkipWithError("EVP SM3 failed");
      break;
    }
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// SM3 over the file read 1 MiB at a time: the floor of any digest of it.
void BM_DigestEvpFloor(benchmark::State& state) {
  TheService();
  unsigned char md[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    if (!bench::Sm3OfFile(TheSetup().file, md)) {
      state.SkipWithError("EVP SM3 over 1 MiB reads failed");
      break;
    }
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Peak memory of this process (the service runs in it) before and during one
// EnvelopeMessageBigFile over a 1 GiB file, in the counters "before" and "during" (bytes).
void BM_EnvelopeBigFileMemory(benchmark::State& state) {
  auto& svc = TheService();
  const std::string in = TheSetup().root + "/big-1g", out = TheSetup().root + "/big-1g.enc";
  {
    std::ofstream o(in, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (int64_t i = 0; i < kBigFileSize / static_cast<int64_t>(block.size()); ++i) o << block;
    if (!o) {
      state.SkipWithError("writing the 1 GiB file failed");
      return;
    }
  }
  auto certs = middleware::GetCerts(middleware::CertKindCrypt);
  if (certs.size() != 1) {
    state.SkipWithError("the bench key has no encryption certificate");
    return;
  }
  const std::string param = R"({"certs":[")" + certs.front()->GetCertB64() + R"("],"file":")" + in +
                            R"(","encryptFile":")" + out + R"("})";
  const pid_t self = getpid();
  double before = 0, during = 0;
  for (auto _ : state) {
    if (!(std::ofstream("/proc/self/clear_refs") << "5")) {
      state.SkipWithError("the peak memory cannot be reset");
      break;
    }
    before = static_cast<double>(StatusBytes(self, "VmHWM"));
    svc.Call(state, "EnvelopeMessageBigFile", param);
    during = static_cast<double>(StatusBytes(self, "VmHWM"));
  }
  state.counters["before"] = before;
  state.counters["during"] = during;
  state.SetBytesProcessed(state.iterations() * kBigFileSize);
  std::remove(out.c_str());
  std::remove(in.c_str());
}

void Timed(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(3)
      ->DisplayAggregatesOnly();
}

BENCHMARK(BM_EncryptSoftFileService)->Apply(Timed);
BENCHMARK(BM_EncryptEvp)->Apply(Timed);
BENCHMARK(BM_DigestFileService)->Apply(Timed);
BENCHMARK(BM_DigestEvp)->Apply(Timed);
BENCHMARK(BM_DigestEvpFloor)->Apply(Timed);
BENCHMARK(BM_EnvelopeBigFileMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The ratio is OpenSSL's time over the service's; against the floor, the service's throughput
// over the floor's.
void PrintRatio(const bench::FigureReporter& f, std::ostream& out, const char* what,
                const std::string& service, const char* evpName, const std::string& evp,
                bool againstFloor = false) {
  double s = MiB(f.Counter(service, "bytes_per_second")),
         e = MiB(f.Counter(evp, "bytes_per_second"));
  if (s <= 0 || e <= 0) return;
  char line[256];
  std::snprintf(line, sizeof line, "%s 256 MiB: service %.1f MiB/s, %s %.1f MiB/s, %s %.2f\n", what,
                s, evpName, e, againstFloor ? "throughput ratio" : "ratio",
                againstFloor ? s / e : e / s);
  out << line;
}

void PrintFigures(const bench::FigureReporter& f, std::ostream& out) {
  PrintRatio(f, out, "EncryptSoftFile SM4-CBC", "BM_EncryptSoftFileService", "EVP_sm4_cbc",
             "BM_EncryptEvp");
  PrintRatio(f, out, "DigestFile SM3", "BM_DigestFileService", "EVP_sm3", "BM_DigestEvp");
  PrintRatio(f, out, "DigestFile SM3", "BM_DigestFileService", "floor (EVP_sm3, 1 MiB reads)",
             "BM_DigestEvpFloor", true);
  double before = f.Counter("BM_EnvelopeBigFileMemory", "before"),
         during = f.Counter("BM_EnvelopeBigFileMemory", "during");
  if (before > 0 && during > 0) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "EnvelopeMessageBigFile 1 GiB: peak memory %.1f MiB before, %.1f MiB during\n",
                  MiB(before), MiB(during));
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return mw::bench::RunAndPrint(
      argc, argv, [](const mw::bench::FigureReporter& f) { PrintFigures(f, std::cout); });
}
