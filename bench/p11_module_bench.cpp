// The PKCS#11 module's digests and signatures against OpenSSL's own loops on the same bytes,
// and its call rate against SoftHSM2's: SHA-256 of 64 MiB through C_DigestUpdate (1 MiB
// pieces) against EVP_Digest; an SM2 signature over 64 MiB through C_SignUpdate (1 MiB
// pieces) against EVP_DigestSign (SM3 with the same id); 64-byte SHA-256 C_Digest calls in a
// loop against the same loop on a SoftHSM2 token. The module's home (store, state, registry)
// and SoftHSM2's token folder live in a temporary folder, removed at the end.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/figure_reporter.h"

namespace {

constexpr size_t kTotal = 64u << 20;
constexpr size_t kPiece = 1u << 20;
constexpr CK_MECHANISM_TYPE kSm2Sm3 = 0x80020101;
const char* const kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

const std::vector<unsigned char>& Data() {
  static const std::vector<unsigned char> d = [] {
    std::vector<unsigned char> v(kTotal);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    return v;
  }();
  return d;
}

struct Home {
  std::string root;
  Home() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "p11bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    for (const char* d : {"home", "data", "state", "config", "registry", "softhsm"})
      std::filesystem::create_directories(root + "/" + d);
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("MW_REGISTRY_ROOT", (root + "/registry").c_str(), 1);
    std::ofstream(root + "/softhsm2.conf") << "directories.tokendir = " << root << "/softhsm\n"
                                           << "objectstore.backend = file\nlog.level = ERROR\n";
    ::setenv("SOFTHSM2_CONF", (root + "/softhsm2.conf").c_str(), 1);
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Home& TheHome() {
  static Home h;
  return h;
}

// A PKCS#11 library loaded and initialised, with one session on its first token.
struct Token {
  void* handle = nullptr;
  CK_FUNCTION_LIST* f = nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE signKey = 0;
  std::string error;

  explicit Token(const char* path) {
    handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    auto get = handle ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"))
                      : nullptr;
    if (!get || get(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) {
      error = std::string("cannot load ") + path;
      f = nullptr;
    }
  }
  ~Token() {
    if (f) f->C_Finalize(nullptr);
    if (handle) ::dlclose(handle);
  }
  bool OpenFirst() {
    CK_SLOT_ID slots[32];
    CK_ULONG n = 32;
    if (f->C_GetSlotList(CK_TRUE, slots, &n) != CKR_OK || n == 0) return false;
    return f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                            &session) == CKR_OK;
  }
};

// The module with a new soft device holding a generated SM2 signing pair.
Token& Module() {
  TheHome();
  static Token t(P11_MODULE);
  static bool ready = [] {
    if (!t.f) return false;
    auto create = reinterpret_cast<CK_RV (*)(char*, CK_ULONG*)>(::dlsym(t.handle, "C_CreateSoftDevice"));
    char name[64];
    CK_ULONG len = 0;
    if (!create || create(name, &len) != CKR_OK || !t.OpenFirst()) return false;
    CK_MECHANISM gen{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pub = 0;
    return t.f->C_GenerateKeyPair(t.session, &gen, nullptr, 0, nullptr, 0, &pub, &t.signKey) ==
           CKR_OK;
  }();
  if (!ready && t.error.empty()) t.error = "no soft device with a key pair";
  return t;
}

// SoftHSM2 with a token made by its own tool.
Token& SoftHsm() {
  const Home& h = TheHome();
  static bool made = std::system(("softhsm2-util --init-token --free --label bench --so-pin 1234 "
                                  "--pin 1234 >'" + h.root + "/softhsm.out' 2>&1")
                                     .c_str()) == 0;
  static Token t(kSoftHsm);
  static bool open = made && t.f && t.OpenFirst();
  if (!open && t.error.empty()) t.error = "no SoftHSM2 token (softhsm2 installed?)";
  return t;
}

void BM_ModuleSha256Update(benchmark::State& state) {
  Token& t = Module();
  if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
  const auto& d = Data();
  CK_MECHANISM m{CKM_SHA256, nullptr, 0};
  for (auto _ : state) {
    t.f->C_DigestInit(t.session, &m);
    for (size_t at = 0; at < d.size(); at += kPiece)
      t.f->C_DigestUpdate(t.session, const_cast<unsigned char*>(d.data() + at), kPiece);
    unsigned char out[32];
    CK_ULONG len = sizeof out;
    if (t.f->C_DigestFinal(t.session, out, &len) != CKR_OK) state.SkipWithError("digest failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_EvpSha256(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) {
    unsigned char out[32];
    EVP_Digest(d.data(), d.size(), out, nullptr, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_ModuleSm2SignUpdate(benchmark::State& state) {
  Token& t = Module();
  if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
  const auto& d = Data();
  CK_MECHANISM m{kSm2Sm3, nullptr, 0};
  for (auto _ : state) {
    t.f->C_SignInit(t.session, &m, t.signKey);
    for (size_t at = 0; at < d.size(); at += kPiece)
      t.f->C_SignUpdate(t.session, const_cast<unsigned char*>(d.data() + at), kPiece);
    unsigned char sig[72];
    CK_ULONG len = sizeof sig;
    if (t.f->C_SignFinal(t.session, sig, &len) != CKR_OK) state.SkipWithError("sign failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_EvpSm2DigestSign(benchmark::State& state) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  const auto& d = Data();
  static const char kId[] = "1234567812345678";
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, kId, 16);
    EVP_MD_CTX_set_pkey_ctx(ctx, pctx);
    EVP_DigestSignInit(ctx, nullptr, EVP_sm3(), nullptr, key);
    for (size_t at = 0; at < d.size(); at += kPiece) EVP_DigestSignUpdate(ctx, d.data() + at, kPiece);
    unsigned char sig[80];
    size_t len = sizeof sig;
    if (EVP_DigestSignFinal(ctx, sig, &len) != 1) state.SkipWithError("EVP sign failed");
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_CTX_free(pctx);
  }
  EVP_PKEY_free(key);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void DigestCalls(benchmark::State& state, Token& t) {
  if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
  unsigned char in[64] = {1, 2, 3};
  CK_MECHANISM m{CKM_SHA256, nullptr, 0};
  for (auto _ : state) {
    unsigned char out[32];
    CK_ULONG len = sizeof out;
    t.f->C_DigestInit(t.session, &m);
    if (t.f->C_Digest(t.session, in, sizeof in, out, &len) != CKR_OK)
      state.SkipWithError("C_Digest failed");
  }
  state.counters["calls"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_ModuleDigestCalls(benchmark::State& state) { DigestCalls(state, Module()); }
void BM_SoftHsmDigestCalls(benchmark::State& state) { DigestCalls(state, SoftHsm()); }

void Timed(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}
void Calls(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_ModuleSha256Update)->Apply(Timed);
BENCHMARK(BM_EvpSha256)->Apply(Timed);
BENCHMARK(BM_ModuleSm2SignUpdate)->Apply(Timed);
BENCHMARK(BM_EvpSm2DigestSign)->Apply(Timed);
BENCHMARK(BM_ModuleDigestCalls)->Apply(Calls);
BENCHMARK(BM_SoftHsmDigestCalls)->Apply(Calls);

void PrintFigures(const mw::bench::FigureReporter& f, std::ostream& out) {
  char line[256];
  auto rate = [&](const char* name) { return f.Counter(name, "bytes_per_second") / (1 << 20); };
  auto ratio = [&](const char* what, const char* mod, const char* evp, const char* evpName) {
    double m = rate(mod), e = rate(evp);
    if (m <= 0 || e <= 0) return;
    std::snprintf(line, sizeof line, "%s 64 MiB: module %.1f MiB/s, %s %.1f MiB/s, ratio %.2f\n",
                  what, m, evpName, e, e / m);
    out << line;
  };
  ratio("SHA-256 C_DigestUpdate", "BM_ModuleSha256Update", "BM_EvpSha256", "EVP_Digest");
  ratio("SM2 C_SignUpdate", "BM_ModuleSm2SignUpdate", "BM_EvpSm2DigestSign", "EVP_DigestSign");
  double m = f.Counter("BM_ModuleDigestCalls", "calls"), s = f.Counter("BM_SoftHsmDigestCalls", "calls");
  if (m > 0 && s > 0) {
    std::snprintf(line, sizeof line,
                  "64-byte SHA-256 C_Digest: module %.0f calls/s, SoftHSM2 %.0f calls/s, "
                  "ratio %.2f\n",
                  m, s, s / m);
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return mw::bench::RunAndPrint(
      argc, argv, [](const mw::bench::FigureReporter& f) { PrintFigures(f, std::cout); });
}
