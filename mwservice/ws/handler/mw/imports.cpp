#include "mwservice/ws/handler/mw/imports.h"

#include "mwservice/common/base64.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/rsa_key_pair.h"
#include "mwservice/middleware/skf/skf_records.h"
#include "mwservice/ws/handler/mw/ca/importers.h"
#include "mwservice/ws/handler/mw/ca/steps.h"
#include "mwservice/ws/handler/mw/conventions.h"
#include "mwservice/ws/handler/mw/selection.h"
#include "mwservice/ws/handler/p11/reset_select.h"

namespace mw::handler::mwapi {
namespace {

using middleware::AppPtr;
using middleware::ContainerPtr;

std::string CertAppFor(const std::string& app, const std::string& caVid) {
  if (!app.empty()) return app;
  if (caVid == ca::kCfcaRsa) return ca::kCfcaApp;
  if (caVid == ca::kShecaWdcRsa) return ca::kShecaApp;
  return ca::kDefaultApp;
}

Result<const ca::EncKeyPairImport*> ImporterOf(const std::string& caVid) {
  const auto* importer = ca::FindEncKeyPairImport(caVid);
  if (importer == nullptr) return Fail("不支持的caVid参数: " + caVid);
  return importer;
}

// Device, application and container of a key-pair import; the container is made when missing.
struct Target {
  AppPtr app;
  ContainerPtr container;
};
Result<Target> OpenTarget(const std::string& deviceId, const std::string& app,
                          const std::string& container, const std::string& alg,
                          const common::Secret& password) {
  auto device = getDeviceByDeviceId(deviceId);
  if (!device) return Fail(device.error());
  auto a = (*device)->GetApp(app.empty() ? ca::kDefaultApp : app);
  if (!a) return Fail(a.error());
  const std::string name = !container.empty() ? container : alg == "rsa" ? "DEZU_RSA" : "DEZU_ECC";
  auto c = (*a)->GetContainer(name);
  if (!c) c = middleware::CreateContainer(**a, name);
  if (!c) return Fail(c.error());
  if (auto st = ca::LoginApp(*a, password); !st) return Fail(st.error());
  return Target{*a, *c};
}

Result<middleware::EncryptKey> RsaKeyOf(const std::string& encryptKeyPair,
                                        const std::optional<middleware::RsaEncryptKeyPair>& pair) {
  if (!encryptKeyPair.empty()) return middleware::ParseRsaEncPriKeyZavro(encryptKeyPair);
  if (!pair) return Fail("缺少rsaEncryptKeyPair参数");
  return pair->GetEncryptKey();
}

Status ImportKeyPairInto(middleware::Container& c, const std::string& alg,
                         const std::string& encryptKeyPair,
                         const std::optional<middleware::RsaEncryptKeyPair>& rsaPair) {
  if (alg.empty() || alg == "sm2") {
    if (encryptKeyPair.empty()) return Fail("缺少encryptKeyPair参数");
    auto blob = common::Base64Decode(encryptKeyPair);
    if (!blob) return Fail(blob.error());
    auto key = skf::ParseEnvelopedKey(
        skf::ByteView(reinterpret_cast<const uint8_t*>(blob->data()), blob->size()));
    if (!key) return Fail(key.error());
    return middleware::ImportKeyPairSm2(c, *key);
  }
  if (alg == "rsa") {
    auto key = RsaKeyOf(encryptKeyPair, rsaPair);
    if (!key) return Fail(key.error());
    return middleware::ImportKeyPairRsa(c, key->SymAlg, key->WrappedKey, key->EncryptedPrivateKey);
  }
  return Fail("不支持的key算法");
}

// The signing and the encryption certificate, each when given; then the P11 pages choose again.
Status importCert(middleware::Container& c, const ca::ImportCertAndKeyPairRequest& req) {
  if (!req.signCert.empty()) {
    if (auto st = ca::importCertToContainer(c, true, req.signCert); !st) return st;
  }
  if (!req.cryptCert.empty()) {
    if (auto st = ca::importCertToContainer(c, false, req.cryptCert); !st) return st;
  }
  p11::ResetSelectCert();
  return {};
}

template <class F>
std::string Run(RequestContext& ctx, F&& body) {
  Status st = body();
  return st ? OkReply() : ErrorReply(ctx, st.error());
}

}  // namespace

std::string ImportCert(RequestContext& ctx) {
  return Run(ctx, [&]() -> Status {
    importCertRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return st;
    if (Missing(req.cert)) return Fail(ParamError());
    auto device = getDeviceByDeviceId(req.deviceId);
    if (!device) return Fail(device.error());
    const std::string appName = CertAppFor(req.app, req.caVid);
    auto cert = middleware::ParseCertificateB64(req.cert);
    if (!cert) return Fail(cert.error());
    bool sign = req.isSign;
    std::string container = req.container;
    if (req.caVid == ca::kShecaWdcRsa) {
      // These keys hold the signing certificate in the encryption slot of RSA1 and the
      // encryption certificate in the signature slot of RSA2.
      sign = !req.isSign;
      if (container.empty()) container = req.isSign ? "RSA1" : "RSA2";
    } else if (container.empty()) {
      container = cert->IsSM2() ? "DEZU_ECC" : "DEZU_RSA";
    }
    auto app = (*device)->GetApp(appName);
    if (!app) return Fail(app.error());
    auto c = (*app)->GetContainer(container);
    if (!c) return Fail(c.error());
    if (auto st = ca::LoginApp(*app, req.password); !st) return st;
    if (auto st = ca::importCertToContainer(**c, sign, req.cert); !st) return st;
    p11::ResetSelectCert();
    return {};
  });
}

std::string ImportKeyPair(RequestContext& ctx) {
  return Run(ctx, [&]() -> Status {
    ca::ImportKeyPairRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return st;
    if (!req.caVid.empty()) {
      auto importer = ImporterOf(req.caVid);
      if (!importer) return Fail(importer.error());
      return (*importer)->ImportKeyPair(req, getDeviceByDeviceId);
    }
    // An unknown algorithm is found only after the container was made and the login done.
    auto t = OpenTarget(req.deviceId, req.app, req.container, req.alg, req.password);
    if (!t) return Fail(t.error());
    return ImportKeyPairInto(*t->container, req.alg, req.encryptKeyPair, req.rsaEncryptKeyPair);
  });
}

std::string ImportCertAndKeyPair(RequestContext& ctx) {
  return Run(ctx, [&]() -> Status {
    ca::ImportCertAndKeyPairRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return st;
    if (!req.caVid.empty()) {
      auto importer = ImporterOf(req.caVid);
      if (!importer) return Fail(importer.error());
      return (*importer)->ImportCertAndKeyPair(req, getDeviceByDeviceId);
    }
    auto t = OpenTarget(req.deviceId, req.app, req.container, req.alg, req.password);
    if (!t) return Fail(t.error());
    // Not atomic: a certificate refused after this leaves the key pair in the container.
    if (!req.encryptKeyPair.empty() || req.rsaEncryptKeyPair) {
      if (auto st =
              ImportKeyPairInto(*t->container, req.alg, req.encryptKeyPair, req.rsaEncryptKeyPair);
          !st) {
        return st;
      }
    }
    return importCert(*t->container, req);
  });
}

std::string RemoveContainer(RequestContext& ctx) {
  return Run(ctx, [&]() -> Status {
    removeContainerRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return st;
    auto device = getDeviceByDeviceId(req.deviceId);
    if (!device) return Fail(device.error());
    auto app = (*device)->GetApp(req.app.empty() ? ca::kDefaultApp : req.app);
    if (!app) return Fail(app.error());
    if (!(*app)->CheckLogined()) {
      if (auto st = ca::LoginApp(*app, req.password); !st) return st;
    }
    // The first failure stops; the containers deleted before it stay deleted.
    if (!req.containers.empty()) {
      for (const auto& name : req.containers) {
        auto c = (*app)->GetContainer(name);
        if (!c) return Fail(c.error());
        if (auto st = middleware::Delete(**c); !st) return st;
      }
      return {};
    }
    for (const auto& c : (*app)->GetContainers()) {
      if (auto st = middleware::Delete(*c); !st) return st;
    }
    return {};
  });
}

}  // namespace mw::handler::mwapi
