#include "mwservice/ws/handler/mwapi/ca/importers.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/session_key.h"
#include "mwservice/ws/log.h"

namespace mw::ws::handler::mwapi::ca {
namespace {

using middleware::AppPtr;
using middleware::ContainerPtr;

// The device and application of a request: the given application or the layout's own.
Result<AppPtr> OpenApp(const DeviceFinder& findDevice, const std::string& deviceId,
                       const std::string& app, const char* defaultApp, const common::Secret& pw,
                       std::string_view tag) {
  const std::string name = app.empty() ? defaultApp : app;
  ws::LogDebug(tag, "use app ", name);
  MW_TRY_ASSIGN(auto&& device, findDevice(deviceId));
  MW_TRY_ASSIGN(auto&& a, device->GetApp(name));
  MW_TRY(LoginApp(a, pw));
  return a;
}

std::string WithoutCommas(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  return s;
}

class CfcaRsaImport final : public EncKeyPairImport {
 public:
  Status ImportCertAndKeyPair(const ImportCertAndKeyPairRequest& req,
                              const DeviceFinder& findDevice) const override {
    constexpr std::string_view tag = "EncKeyPairImport_CFCA_RSA";
    ws::LogDebug(tag, "ImportCertAndKeyPair begin");
    if (!req.rsaEncryptKeyPair || req.rsaEncryptKeyPair->EncryptedData.empty()) {
      return Fail("缺少rsaEncryptKeyPair.encryptedData参数");
    }
    if (req.container.empty()) return Fail("缺少container参数");
    // The CA's pages deliver the certificates with commas in the Base64 text.
    const std::string signCert = WithoutCommas(req.signCert);
    const std::string cryptCert = WithoutCommas(req.cryptCert);
    MW_TRY_ASSIGN(auto&& app,
                  OpenApp(findDevice, req.deviceId, req.app, kCfcaApp, req.password, tag));
    ws::LogDebug(tag, "open container ", req.container);
    MW_TRY_ASSIGN(auto&& c, app->GetContainer(req.container));
    ws::LogDebug(tag, "import sign cert ", signCert);
    MW_TRY(importCertToContainer(*c, true, signCert));
    ws::LogDebug(tag, "import crypt cert and prikey. crypt cert=", cryptCert,
                 ", prikey=", req.rsaEncryptKeyPair->EncryptedData);
    return middleware::ImportEncryptCert_CFCA(*c, cryptCert, req.rsaEncryptKeyPair->EncryptedData);
  }

  Status ImportKeyPair(const ImportKeyPairRequest&, const DeviceFinder&) const override {
    return Fail("CFCA不支持单独导入加密密钥对");
  }
};

// What both SHECA imports read of their request; the certificates only for the combined one.
struct ShecaRequest {
  const std::string& deviceId;
  const std::string& app;
  const common::Secret& password;
  const std::optional<middleware::RsaEncryptKeyPair>& keyPair;
  const std::string* signCert = nullptr;
  const std::string* cryptCert = nullptr;
};

class ShecaWdcRsaImport final : public EncKeyPairImport {
 public:
  Status ImportCertAndKeyPair(const ImportCertAndKeyPairRequest& req,
                              const DeviceFinder& findDevice) const override {
    return Import(
        {req.deviceId, req.app, req.password, req.rsaEncryptKeyPair, &req.signCert, &req.cryptCert},
        findDevice);
  }
  Status ImportKeyPair(const ImportKeyPairRequest& req,
                       const DeviceFinder& findDevice) const override {
    return Import({req.deviceId, req.app, req.password, req.rsaEncryptKeyPair}, findDevice);
  }

 private:
  static Status Import(const ShecaRequest& req, const DeviceFinder& findDevice) {
    constexpr std::string_view tag = "EncKeyPairImport_SHECA_WDC_RSA";
    ws::LogDebug(tag, req.signCert ? "ImportCertAndKeyPair begin" : "ImportKeyPair begin");
    if (!req.keyPair || req.keyPair->EncryptedData.empty()) {
      return Fail("缺少rsaEncryptKeyPair.encryptedData参数");
    }
    // The wrapped symmetric key and the key pair come in one text.
    middleware::RsaEncryptKeyPair pair = *req.keyPair;
    pair.Format = 1;
    MW_TRY_ASSIGN(auto&& key, pair.GetEncryptKey());
    MW_TRY_ASSIGN(auto&& app,
                  OpenApp(findDevice, req.deviceId, req.app, kShecaApp, req.password, tag));

    ws::LogDebug(tag, "open container RSA1");
    MW_TRY_ASSIGN(auto&& rsa1, app->GetContainer("RSA1"));
    ws::LogDebug(tag, "decrypt sym key with RSA1");
    // 50: the vendor's flag for a key wrapped by the CA for the signing key.
    MW_TRY_ASSIGN(auto&& symKey, middleware::DecryptRsa_SHECA(*rsa1, key.WrappedKey, 50));
    // These keys keep the signing certificate in the encryption slot of RSA1.
    if (req.signCert) {
      MW_TRY(importCertToContainer(*rsa1, false, *req.signCert));
    }

    ws::LogDebug(tag, "open container RSA2");
    auto rsa2 = app->GetContainer("RSA2");
    if (!rsa2) rsa2 = middleware::CreateContainer(*app, "RSA2");
    MW_TRY(rsa2);
    ws::LogDebug(tag, "gen temp keypair in RSA2");
    MW_TRY_ASSIGN(auto&& temp, middleware::GenKeyPair(**rsa2, middleware::KeyKindRsa, 2048));
    ws::LogDebug(tag, "encrypt sym key with RSA2");
    MW_TRY_ASSIGN(auto&& rewrapped, middleware::EncryptPubKeyRsa(
                                        symKey, std::get<middleware::skf::RsaPublicKey>(temp)));
    ws::LogDebug(tag, "import key pair in RSA2");
    if (auto st =
            middleware::ImportKeyPairRsa(**rsa2, key.SymAlg, rewrapped, key.EncryptedPrivateKey);
        !st) {
      return st;
    }
    // ... and the encryption certificate in the signature slot of RSA2.
    if (req.cryptCert) return importCertToContainer(**rsa2, true, *req.cryptCert);
    return {};
  }
};

}  // namespace

const EncKeyPairImport* FindEncKeyPairImport(std::string_view caVid) {
  static const auto* registry =
      new std::map<std::string, std::unique_ptr<EncKeyPairImport>, std::less<>>([] {
        std::map<std::string, std::unique_ptr<EncKeyPairImport>, std::less<>> m;
        m.emplace(kCfcaRsa, std::make_unique<CfcaRsaImport>());
        m.emplace(kShecaWdcRsa, std::make_unique<ShecaWdcRsaImport>());
        return m;
      }());
  auto it = registry->find(caVid);
  return it == registry->end() ? nullptr : it->second.get();
}

}  // namespace mw::ws::handler::mwapi::ca
