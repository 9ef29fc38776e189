#include "mwservice/ws/handler/mwapi/imports.h"

#include "mwservice/common/base64.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/rsa_key_pair.h"
#include "mwservice/middleware/skf/skf_records.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/mwapi/ca/importers.h"
#include "mwservice/ws/handler/mwapi/ca/steps.h"
#include "mwservice/ws/handler/p11/reset_select.h"

namespace mw::ws::handler::mwapi {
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
Result<Target> OpenTarget(const RequestContext& ctx, const std::string& deviceId,
                          const std::string& app, const std::string& container,
                          const std::string& alg, const common::Secret& password) {
  MW_TRY_ASSIGN(auto&& device, kit::getDeviceByDeviceId(ctx, deviceId));
  MW_TRY_ASSIGN(auto&& a, device->GetApp(app.empty() ? ca::kDefaultApp : app));
  const std::string name = !container.empty() ? container : alg == "rsa" ? "DEZU_RSA" : "DEZU_ECC";
  auto c = a->GetContainer(name);
  if (!c) c = middleware::CreateContainer(*a, name);
  MW_TRY(c);
  MW_TRY(ca::LoginApp(a, password));
  return Target{a, *c};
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
    MW_TRY_ASSIGN(auto&& blob, common::Base64Decode(encryptKeyPair));
    MW_TRY_ASSIGN(auto&& key, middleware::skf::ParseEnvelopedKey(middleware::skf::ByteView(
                                  reinterpret_cast<const uint8_t*>(blob.data()), blob.size())));
    return middleware::ImportKeyPairSm2(c, key);
  }
  if (alg == "rsa") {
    MW_TRY_ASSIGN(auto&& key, RsaKeyOf(encryptKeyPair, rsaPair));
    return middleware::ImportKeyPairRsa(c, key.SymAlg, key.WrappedKey, key.EncryptedPrivateKey);
  }
  return Fail("不支持的key算法");
}

// The signing and the encryption certificate, each when given; then the P11 pages choose again.
Status importCert(middleware::Container& c, const ca::ImportCertAndKeyPairRequest& req) {
  if (!req.signCert.empty()) {
    MW_TRY(ca::importCertToContainer(c, true, req.signCert));
  }
  if (!req.cryptCert.empty()) {
    MW_TRY(ca::importCertToContainer(c, false, req.cryptCert));
  }
  p11::ResetSelectCert();
  return {};
}

template <class F>
std::string Run(RequestContext& ctx, F&& body) {
  Status st = body();
  return st ? kit::OkReply() : kit::ErrorReply(ctx, st.error());
}

}  // namespace

std::string ImportCert(RequestContext& ctx) {
  return Run(ctx, [&]() -> Status {
    importCertRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& device, kit::getDeviceByDeviceId(ctx, req.deviceId));
    const std::string appName = CertAppFor(req.app, req.caVid);
    MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(req.cert));
    bool sign = req.isSign;
    std::string container = req.container;
    if (req.caVid == ca::kShecaWdcRsa) {
      // These keys hold the signing certificate in the encryption slot of RSA1 and the
      // encryption certificate in the signature slot of RSA2.
      sign = !req.isSign;
      if (container.empty()) container = req.isSign ? "RSA1" : "RSA2";
    } else if (container.empty()) {
      container = cert.IsSM2() ? "DEZU_ECC" : "DEZU_RSA";
    }
    MW_TRY_ASSIGN(auto&& app, device->GetApp(appName));
    MW_TRY_ASSIGN(auto&& c, app->GetContainer(container));
    MW_TRY(ca::LoginApp(app, req.password));
    MW_TRY(ca::importCertToContainer(*c, sign, req.cert));
    p11::ResetSelectCert();
    return {};
  });
}

std::string ImportKeyPair(RequestContext& ctx) {
  return Run(ctx, [&]() -> Status {
    ca::ImportKeyPairRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (!req.caVid.empty()) {
      MW_TRY_ASSIGN(auto&& importer, ImporterOf(req.caVid));
      return importer->ImportKeyPair(
          req, [&](const std::string& id) { return kit::getDeviceByDeviceId(ctx, id); });
    }
    // An unknown algorithm is found only after the container was made and the login done.
    MW_TRY_ASSIGN(auto&& t,
                  OpenTarget(ctx, req.deviceId, req.app, req.container, req.alg, req.password));
    return ImportKeyPairInto(*t.container, req.alg, req.encryptKeyPair, req.rsaEncryptKeyPair);
  });
}

std::string ImportCertAndKeyPair(RequestContext& ctx) {
  return Run(ctx, [&]() -> Status {
    ca::ImportCertAndKeyPairRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (!req.caVid.empty()) {
      MW_TRY_ASSIGN(auto&& importer, ImporterOf(req.caVid));
      return importer->ImportCertAndKeyPair(
          req, [&](const std::string& id) { return kit::getDeviceByDeviceId(ctx, id); });
    }
    MW_TRY_ASSIGN(auto&& t,
                  OpenTarget(ctx, req.deviceId, req.app, req.container, req.alg, req.password));
    // Not atomic: a certificate refused after this leaves the key pair in the container.
    if (!req.encryptKeyPair.empty() || req.rsaEncryptKeyPair) {
      if (auto st =
              ImportKeyPairInto(*t.container, req.alg, req.encryptKeyPair, req.rsaEncryptKeyPair);
          !st) {
        return st;
      }
    }
    return importCert(*t.container, req);
  });
}

std::string RemoveContainer(RequestContext& ctx) {
  return Run(ctx, [&]() -> Status {
    removeContainerRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& device, kit::getDeviceByDeviceId(ctx, req.deviceId));
    MW_TRY_ASSIGN(auto&& app, device->GetApp(req.app.empty() ? ca::kDefaultApp : req.app));
    if (!app->CheckLogined()) {
      MW_TRY(ca::LoginApp(app, req.password));
    }
    // The first failure stops; the containers deleted before it stay deleted.
    if (!req.containers.empty()) {
      for (const auto& name : req.containers) {
        MW_TRY_ASSIGN(auto&& c, app->GetContainer(name));
        MW_TRY(middleware::Delete(*c));
      }
      return {};
    }
    for (const auto& c : app->GetContainers()) {
      MW_TRY(middleware::Delete(*c));
    }
    return {};
  });
}

}  // namespace mw::ws::handler::mwapi
