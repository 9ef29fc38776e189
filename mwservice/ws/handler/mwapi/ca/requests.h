#pragma once
// What a page sends to import an encryption key pair, alone or with its certificates.
#include <optional>
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/middleware/rsa_key_pair.h"

namespace mw::ws::handler::mwapi::ca {

struct ImportKeyPairRequest {
  std::string deviceId;
  std::string encryptKeyPair;
  std::string app;
  std::string container;
  std::string alg;
  std::optional<middleware::RsaEncryptKeyPair> rsaEncryptKeyPair;
  common::Secret password;
  std::string caVid;
  MW_JSON(ImportKeyPairRequest, MW_F(deviceId), MW_F(encryptKeyPair), MW_F(app), MW_F(container),
          MW_F(alg), MW_F(rsaEncryptKeyPair), MW_F(password), MW_F(caVid))
};

struct ImportCertAndKeyPairRequest {
  std::string deviceId;
  std::string signCert;
  std::string cryptCert;
  std::string encryptKeyPair;
  std::string alg;
  std::optional<middleware::RsaEncryptKeyPair> rsaEncryptKeyPair;
  std::string app;
  std::string container;
  common::Secret password;
  std::string caVid;
  MW_JSON(ImportCertAndKeyPairRequest, MW_F(deviceId), MW_F(signCert), MW_F(cryptCert),
          MW_F(encryptKeyPair), MW_F(alg), MW_F(rsaEncryptKeyPair), MW_F(app), MW_F(container),
          MW_F(password), MW_F(caVid))
};

}  // namespace mw::ws::handler::mwapi::ca
