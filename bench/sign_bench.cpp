// What the service adds to a signature: Sign (SM2, small data) through a websocket
// connection, less one round trip of the same frame through a bare echo server, against the
// same signature made by calling the soft key's SKF functions directly (and the method alone,
// called without a socket), and SignFile over a 100 MB
// file against SM3 over the same file. The ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "bench/bare_echo.h"
#include "bench/figure_reporter.h"
#include "mwservice/common/log.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/driver.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/skf/skf_api.h"
#include "mwservice/ws/handler/method_tables.h"
#include "mwservice/ws/handler/mw/methods.h"
#include "mwservice/ws/service/service.h"
#include "platform/executable.h"
#include "platform/registry.h"
#include "softskf/provision.h"
#include "testing/certgen/certgen.h"
#include "testing/wsclient/mw_page.h"

namespace {

using namespace mw;
namespace fs = std::filesystem;

constexpr char kPin[] = "12345678";
constexpr char kApp[] = "APP1";
constexpr char kDev[] = "bench";
constexpr char kContainer[] = "S";
constexpr char kSmallData[] = "a small text of the kind pages sign, 64 bytes long: 0123456789";
constexpr int64_t kFileSize = 100LL << 20;

[[noreturn]] void Die(const std::string& why) {
  std::cerr << "sign_bench: " << why << "\n";
  std::exit(1);
}

// A folder with the service's layout: the executable's folder with the soft key as its one
// SKF driver, a key with an SM2 signing certificate, and the 100 MB file.
struct Setup {
  Setup() {
    std::string tmpl = (fs::temp_directory_path() / "sign_bench_XXXXXX").string();
    root = mkdtemp(tmpl.data());
    const std::string skf = root + "/bin/skf/soft";
    fs::create_directories(skf + "/store");
    fs::copy_file(SOFTSKF_NOWAIT_LIB, skf + "/libsoftskf.so");
    std::ofstream(skf + "/softskf.conf") << "store = store\n";
    std::ofstream(skf + "/skf.json")
        << R"({"path":"libsoftskf.so","deviceName":"Bench","name":"soft","debug":false})";
    lib = skf + "/libsoftskf.so";
    platform::SetExecutablePathForTesting(root + "/bin/mwservice");
    platform::registry::SetHiveFolder(platform::registry::Hive::CurrentUser, root + "/reg");
    log::SetLog("", "sign_bench", root + "/log");
    MakeKey(skf + "/store");
    file = root + "/big";
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (int64_t i = 0; i < kFileSize / static_cast<int64_t>(block.size()); ++i) out << block;
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void MakeKey(const std::string& store) {
    auto check = [](const std::string& err) {
      if (!err.empty()) Die(err);
    };
    check(softskf::InitDevice(store, kDev, kDev, "SN-bench", softskf::Bytes(16, 7)));
    softskf::AppSpec app;
    app.name = kApp;
    app.adminPin = "87654321";
    app.userPin = kPin;
    check(softskf::AddApp(store, kDev, app));
    check(softskf::AddContainer(store, kDev, kApp, kContainer));
    std::string pem;
    check(softskf::GenerateKeyPair(store, kDev, kApp, kContainer, "sm2", 256, true, &pem));
    auto ca = certgen::MakeCa(certgen::KeyType::SM2, {{"CN", "Bench CA"}});
    if (!ca) Die(ca.error().message);
    certgen::CertSpec spec;
    spec.subject = {{"CN", "bench signer"}};
    spec.publicPem = pem;
    spec.keyUsage = certgen::DigitalSignature;
    auto cert = certgen::Issue(*ca, spec);
    if (!cert) Die(cert.error().message);
    check(softskf::ImportCert(store, kDev, kApp, kContainer, true, cert->der));
  }

  std::string root, lib, file;
};

// The service's mw loop on a loopback port, over the key tree of the folder above, logged in.
struct Service {
  Service() {
    middleware::LoadAllDriverParallel();
    auto certs = middleware::GetCerts(middleware::CertKindSign);
    if (certs.size() != 1) Die("the bench key was not found");
    cert = certs.front();
    if (auto st = middleware::Login(*cert->GetApp(), kPin); !st) Die(st.error().message);
    if (auto st = handler::mwapi::RegisterMethods(handler::Tables().mw); !st) {
      Die(st.error().message);
    }
    spec = service::Service(service::ServiceId::Mw);
    spec.checkDevice = false;
    auto s = ws::WsServer::Listen(pool, {}, {service::MakeRoute(spec, threads)});
    if (!s) Die(s.error().message);
    server = std::move(*s);
    serve = std::thread([this] { (void)server->Serve(); });
    testing::ClientOptions o;
    o.path = spec.path;
    auto c = testing::WsClient::Connect(server->Port(), o);
    if (!c) Die(c.error().message);
    page = std::make_unique<testing::MwPage>(std::move(*c));
  }
  ~Service() {
    page.reset();
    server->Stop();
    serve.join();
    threads.CloseAll();
    pool.Stop();
    middleware::UnloadAllDriver();
  }

  // The reply, which must be a success.
  void Call(benchmark::State& state, std::string_view method, const std::string& param) {
    auto r = page->Call(method, param, std::chrono::minutes(5));
    if (!r || r->rfind(R"({"ret":0,)", 0) != 0) {
      state.SkipWithError(
          (method.data() + std::string(" failed: ") + (r ? *r : r.error().message)).c_str());
    }
  }

  middleware::CertPtr cert;
  service::ServiceSpec spec;
  ws::IoPool pool{2};
  service::ConnectionThreads threads;
  std::unique_ptr<ws::WsServer> server;
  std::thread serve;
  std::unique_ptr<testing::MwPage> page;
};

Setup& TheSetup() {
  static Setup s;
  return s;
}
Service& TheService() {
  TheSetup();
  static Service s;
  return s;
}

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
    handler::RequestContext ctx;
    auto r = svc.spec.table->HandleRequest(ctx, frame);
    if (r.rfind(R"(1|Sign|{"ret":0,)", 0) != 0) {
      state.SkipWithError(r.c_str());
      break;
    }
  }
}

// The Sign frame through a bare echo server on the same websocket layer and I/O threads.
void BM_SignFrameEcho(benchmark::State& state) {
  auto& svc = TheService();
  bench::BareEcho echo(svc.pool);
  testing::ClientOptions o;
  o.path = "/middleware";
  auto c = testing::WsClient::Connect(echo.Port(), o);
  if (!c) {
    state.SkipWithError(c.error().message.c_str());
    return;
  }
  const std::string frame = "1|Sign|" + SignParam();
  for (auto _ : state) {
    auto r = (*c)->Call(frame);
    if (!r || *r != frame) {
      state.SkipWithError("wrong echo");
      break;
    }
  }
}

// The same signature without the service: the pre-hash SM3(Z ‖ data) and the key's signing.
void BM_SignDirectSkf(benchmark::State& state) {
  auto& svc = TheService();
  static DirectKey key;
  const auto data = crypto::AsBytes(std::string_view(kSmallData));
  for (auto _ : state) {
    auto e = svc.cert->Sm2PreHash(data, {});
    ECCSIGNATUREBLOB sig{};
    if (!e || key.sign(key.hContainer, e->data(), static_cast<ULONG>(e->size()), &sig)) {
      state.SkipWithError("SKF_ECCSignData failed");
      break;
    }
    benchmark::DoNotOptimize(sig);
  }
}

void BM_SignFileService(benchmark::State& state) {
  auto& svc = TheService();
  const std::string param =
      R"({"sn":")" + svc.cert->Parsed().serialDecimal + R"(","file":")" + TheSetup().file + R"("})";
  for (auto _ : state) svc.Call(state, "SignFile", param);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// SM3 over the same file, read in large pieces: the floor of any signature over it.
void BM_Sm3File(benchmark::State& state) {
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    std::FILE* f = std::fopen(TheSetup().file.c_str(), "rb");
    if (!f) {
      state.SkipWithError("open failed");
      break;
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sm3(), nullptr);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) EVP_DigestUpdate(md, buf.data(), n);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md, out, &len);
    EVP_MD_CTX_free(md);
    std::fclose(f);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Three repetitions each; the ratios use the medians.
BENCHMARK(BM_SignService)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_SignMethod)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_SignFrameEcho)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_SignDirectSkf)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(3)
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
  double method = f.Seconds("BM_SignMethod");
  if (method > 0 && direct > 0) {
    std::snprintf(line, sizeof line,
                  "Sign method without the socket: %.1f us, ratio to direct %.2f\n", method * 1e6,
                  method / direct);
    out << line;
  }
  if (file > 0 && sm3 > 0) {
    std::snprintf(line, sizeof line,
                  "SignFile 100 MB: %.1f MB/s, SM3 over the file %.1f MB/s, ratio %.2f\n", file,
                  sm3, sm3 / file);
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return mw::bench::RunAndPrint(
      argc, argv, [](const mw::bench::FigureReporter& f) { PrintRatios(f, std::cout); });
}
