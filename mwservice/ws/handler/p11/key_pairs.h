#pragma once
// The p11 methods by which a certificate authority's page issues a certificate onto a key:
// an SM2 key pair generated on the key, an encryption key pair sealed to the key's sign
// public key, and the certificates.
//   - GenKeyPair, ImportECCKeyPair, ImportCert work in the current certificate's container
//     (assertSelectCert), whatever its name; when there is none, in DEZU_ECC of DEZU_ECC_APP
//     on a device chosen now (GenKeyPair creates DEZU_ECC when it is missing).
//   - KLDevice*: DEZU_ECC of DEZU_ECC_APP on the device given by serial.
// The generations log the application in through the PIN dialog first when it is not; the
// imports leave that to the key. After a certificate import the kept certificates are
// chosen anew (ResetSelectCert).
#include <cstdint>
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::p11 {

// certCN is read and not used.
struct genKeyPairRequest {
  std::string certCN;
  int64_t rsaflag = 0;
  MW_JSON(genKeyPairRequest, MW_F(certCN), MW_F(rsaflag))
};

struct genKeyPairResponse : Response {
  std::string pubkeyb64;  // the 132-byte SKF public-key record
  MW_JSON_EXTENDS(genKeyPairResponse, Response, MW_F(pubkeyb64))
};

struct klDeviceGenKeyPairRequest {
  std::string deviceSN;
  std::string certCN;
  int64_t rsaFlag = 0;
  MW_JSON(klDeviceGenKeyPairRequest, MW_F(deviceSN), MW_F(certCN), MW_F(rsaFlag))
  MW_REQUIRED(klDeviceGenKeyPairRequest, MW_R(deviceSN))
};

struct klDeviceGenKeyPairResponse : Response {
  std::string pubKeyB64;
  MW_JSON_EXTENDS(klDeviceGenKeyPairResponse, Response, MW_F(pubKeyB64))
};

// The enveloped key pair is the text before the first "|".
struct importEccKeyPairRequest {
  std::string b64keys;
  MW_JSON(importEccKeyPairRequest, MW_F(b64keys))
  MW_REQUIRED(importEccKeyPairRequest, MW_R(b64keys))
};

struct klDeviceImportEccKeyPairRequest {
  std::string deviceSN;
  std::string keysB64;
  MW_JSON(klDeviceImportEccKeyPairRequest, MW_F(deviceSN), MW_F(keysB64))
  MW_REQUIRED(klDeviceImportEccKeyPairRequest, MW_R(deviceSN), MW_R(keysB64))
};

// A flag of 1 imports the sign certificate, any other value the encryption certificate.
struct importCertRequest {
  std::string b64cert;
  int64_t signflag = 0;
  MW_JSON(importCertRequest, MW_F(b64cert), MW_F(signflag))
  MW_REQUIRED(importCertRequest, MW_R(b64cert))
};

struct klDeviceImportCertRequest {
  std::string deviceSN;
  std::string certB64;
  int64_t signFlag = 0;
  MW_JSON(klDeviceImportCertRequest, MW_F(deviceSN), MW_F(certB64), MW_F(signFlag))
  MW_REQUIRED(klDeviceImportCertRequest, MW_R(deviceSN), MW_R(certB64))
};

std::string GenKeyPair(RequestContext& ctx);
std::string ImportECCKeyPair(RequestContext& ctx);
std::string ImportCert(RequestContext& ctx);
std::string KLDeviceGenKeyPair(RequestContext& ctx);
std::string KLDeviceImportECCKeyPair(RequestContext& ctx);
std::string KLDeviceImportCert(RequestContext& ctx);

}  // namespace mw::ws::handler::p11
