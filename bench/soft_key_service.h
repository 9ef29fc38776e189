#pragma once
// Benchmarks against the service on a soft key: the folder with the soft key as the one SKF
// driver, a key with an SM2 container, a big file, and the mw service on a loopback port with
// a connected page. The program defines SOFTSKF_NOWAIT_LIB, the soft key without event waits.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "mwservice/common/log.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/driver.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/handler/method_tables.h"
#include "mwservice/ws/handler/mwapi/methods.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/handler/p11/methods.h"
#include "mwservice/ws/service/service.h"
#include "platform/executable.h"
#include "platform/registry.h"
#include "softskf/certgen/certgen.h"
#include "softskf/provision.h"
#include "testing/wsclient/mw_page.h"

namespace mw::bench {

namespace fs = std::filesystem;

inline constexpr char kPin[] = "12345678";
inline constexpr char kApp[] = "APP1";
inline constexpr char kDev[] = "bench";
inline constexpr char kContainer[] = "S";

[[noreturn]] inline void Die(const std::string& why) {
  std::cerr << program_invocation_short_name << ": " << why << "\n";
  std::exit(1);
}

// A folder with the service's layout: the executable's folder with the soft key as its one
// SKF driver, a key with an SM2 signing and an SM2 encryption certificate, and a file of
// fileSize bytes.
struct Setup {
  explicit Setup(int64_t fileSize) {
    std::string tmpl = (fs::temp_directory_path() / "soft_key_bench_XXXXXX").string();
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
    log::SetLog("", program_invocation_short_name, root + "/log");
    MakeKey(skf + "/store");
    file = root + "/big";
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (int64_t i = 0; i < fileSize / static_cast<int64_t>(block.size()); ++i) out << block;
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
    auto ca = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Bench CA"}});
    if (!ca) Die(ca.error().message);
    for (bool sign : {true, false}) {
      std::string pem;
      check(softskf::GenerateKeyPair(store, kDev, kApp, kContainer, "sm2", 256, sign, &pem));
      softskf::certgen::CertSpec spec;
      spec.subject = {{"CN", sign ? "bench signer" : "bench recipient"}};
      spec.publicPem = pem;
      spec.keyUsage =
          sign ? softskf::certgen::kDigitalSignature : softskf::certgen::kKeyEncipherment;
      auto cert = softskf::certgen::Issue(*ca, spec);
      if (!cert) Die(cert.error().message);
      check(softskf::ImportCert(store, kDev, kApp, kContainer, sign, cert->der));
    }
  }

  std::string root, lib, file;
};

// The service's mw loop (or another service's, with its method set) on a loopback port, over
// the key tree of the folder above, logged in; cert is the signing certificate. A spinning
// page polls for its replies without sleeping.
struct Service {
  explicit Service(bool spin = false, ws::service::ServiceId id = ws::service::ServiceId::Mw) {
    middleware::LoadAllDriverParallel();
    auto certs = middleware::GetCerts(middleware::CertKindSign);
    if (certs.size() != 1) Die("the bench key was not found");
    cert = certs.front();
    if (auto st = middleware::Login(*cert->GetApp(), kPin); !st) Die(st.error().message);
    auto st = id == ws::service::ServiceId::P11
                  ? ws::handler::p11::RegisterMethods(ws::handler::Tables().p11)
                  : ws::handler::mwapi::RegisterMethods(ws::handler::Tables().mw);
    if (!st) Die(st.error().message);
    spec = ws::service::Service(id);
    spec.checkDevice = false;
    auto s = ws::WsServer::Listen(pool, {}, {ws::service::MakeRoute(spec, threads)});
    if (!s) Die(s.error().message);
    server = std::move(*s);
    serve = std::thread([this] { (void)server->Serve(); });
    testing::wsclient::ClientOptions o;
    o.path = spec.path;
    o.spin = spin;
    auto c = testing::wsclient::WsClient::Connect(server->Port(), o);
    if (!c) Die(c.error().message);
    page = std::make_unique<testing::wsclient::MwPage>(std::move(*c));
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
  ws::service::ServiceSpec spec;
  ws::IoPool pool{2};
  std::shared_ptr<ws::handler::Environment> env = ws::handler::mwapi::NewEnvironment();
  ws::service::ConnectionThreads threads{env};
  std::unique_ptr<ws::WsServer> server;
  std::thread serve;
  std::unique_ptr<testing::wsclient::MwPage> page;
};

// The program's one setup and service; the first call's file size holds.
inline Setup& OneSetup(int64_t fileSize) {
  static Setup s(fileSize);
  return s;
}
inline Service& OneService(int64_t fileSize, bool spin = false) {
  OneSetup(fileSize);
  static Service s(spin);
  return s;
}

}  // namespace mw::bench
