#pragma once
// Certificate checks through a verification context, and encryption to a certificate that
// the page sends with decryption by the key behind an encryption certificate.
#include <cstdint>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct verifyCertRequest {
  std::string cert;        // Base64 DER
  int32_t verifyType = 0;  // 0: 1
  std::string context;     // empty: the default verification context
  MW_JSON(verifyCertRequest, MW_F(cert), MW_F(verifyType), MW_F(context))
  MW_REQUIRED(verifyCertRequest, MW_R(cert))
};

struct verifyCertAtTimeRequest {
  std::string cert;
  std::string time;  // "2024-03-01 14:05:09" in the local zone; empty: now
  std::string context;
  MW_JSON(verifyCertAtTimeRequest, MW_F(cert), MW_F(time), MW_F(context))
  MW_REQUIRED(verifyCertAtTimeRequest, MW_R(cert))
};

struct verifyCertSignRequest {
  std::string cert;
  int32_t verifyType = 0;
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string signature;  // Base64
  std::string context;
  MW_JSON(verifyCertSignRequest, MW_F(cert), MW_F(verifyType), MW_F(data), MW_F(dataFormat),
          MW_F(charset), MW_F(signature), MW_F(context))
  MW_REQUIRED(verifyCertSignRequest, MW_R(cert))
};

struct certEncryptRequest {
  std::string cert;
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string cipherFormat;  // SM2: "asn1" (also when empty), "skf" or "gm"
  MW_JSON(certEncryptRequest, MW_F(cert), MW_F(data), MW_F(dataFormat), MW_F(charset),
          MW_F(cipherFormat))
  MW_REQUIRED(certEncryptRequest, MW_R(data), MW_R(cert))
};

struct certEncryptResponse : Response {
  std::string encryptData;  // Base64
  MW_JSON_EXTENDS(certEncryptResponse, Response, MW_F(encryptData))
};

struct certDecryptRequest {
  std::string sn;
  std::string encryptData;  // Base64
  std::string dataFormat;   // of the reply's data
  std::string charset;
  common::Secret password;  // empty: no login here
  MW_JSON(certDecryptRequest, MW_F(sn), MW_F(encryptData), MW_F(dataFormat), MW_F(charset),
          MW_F(password))
  MW_REQUIRED(certDecryptRequest, MW_R(encryptData))
};

struct certDecryptResponse : Response {
  std::string data;
  MW_JSON_EXTENDS(certDecryptResponse, Response, MW_F(data))
};

std::string VerifyCert(RequestContext& ctx);
std::string VerifyCertAtTime(RequestContext& ctx);
std::string VerifyCertSign(RequestContext& ctx);
std::string CertEncrypt(RequestContext& ctx);
std::string CertDecrypt(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
