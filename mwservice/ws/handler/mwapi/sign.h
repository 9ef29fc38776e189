#pragma once
// The raw signature methods: signatures made with the key behind a signing certificate (of
// data, of a value the page computed, of a file), the value an SM2 signature covers, and the
// checks of such signatures against a certificate.
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/progress.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct signRequest {
  std::string sn;
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string hash;  // Base64; used only without data
  common::Secret password;
  std::string alg;  // empty: SM3_SM2 for an SM2 certificate, else SHA256_RSA
  MW_JSON(signRequest, MW_F(sn), MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(hash),
          MW_F(password), MW_F(alg))
};

struct signBatchRequest {
  std::string sn;
  std::vector<std::string> data;
  std::string dataFormat;
  std::string charset;
  std::vector<std::string> hash;
  common::Secret password;
  std::string alg;
  MW_JSON(signBatchRequest, MW_F(sn), MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(hash),
          MW_F(password), MW_F(alg))
};

struct signFileRequest {
  std::string sn;
  std::string file;
  common::Secret password;
  std::string alg;
  bool enableProgress = false;
  MW_JSON(signFileRequest, MW_F(sn), MW_F(file), MW_F(password), MW_F(alg), MW_F(enableProgress))
  MW_REQUIRED(signFileRequest, MW_R(file))
};

struct signPreHashRequest {
  std::string cert;
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string userId;  // Base64; empty: the default SM2 identity
  std::string alg;
  MW_JSON(signPreHashRequest, MW_F(cert), MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(userId),
          MW_F(alg))
  MW_REQUIRED(signPreHashRequest, MW_R(data), MW_R(alg))
};

struct verifySignRequest {
  std::string cert;
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string hash;
  std::string alg;
  std::string signature;
  std::string context;  // empty: the local check of the signature alone
  MW_JSON(verifySignRequest, MW_F(cert), MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(hash),
          MW_F(alg), MW_F(signature), MW_F(context))
};

struct verifySignBatchRequest {
  std::string cert;
  std::vector<std::string> certs;  // one per element when cert is empty
  std::vector<std::string> data;
  std::string dataFormat;
  std::string charset;
  std::vector<std::string> hash;
  std::string alg;
  std::vector<std::string> signature;
  std::string context;
  MW_JSON(verifySignBatchRequest, MW_F(cert), MW_F(certs), MW_F(data), MW_F(dataFormat),
          MW_F(charset), MW_F(hash), MW_F(alg), MW_F(signature), MW_F(context))
};

struct verifySignFileRequest {
  std::string cert;
  std::string file;
  std::string alg;
  std::string signature;
  std::string context;
  bool enableProgress = false;
  MW_JSON(verifySignFileRequest, MW_F(cert), MW_F(file), MW_F(alg), MW_F(signature), MW_F(context),
          MW_F(enableProgress))
  MW_REQUIRED(verifySignFileRequest, MW_R(file), MW_R(cert), MW_R(signature))
};

struct signResult {
  std::string cert;       // Base64 DER of the signing certificate
  std::string signature;  // Base64
  std::string alg;        // "SM3_SM2", "SHA1_RSA" or "SHA256_RSA"
  MW_JSON(signResult, MW_F(cert), MW_F(signature), MW_F(alg))
};

struct signResponse : Response {
  signResult result;
  MW_JSON_EXTENDS(signResponse, Response, MW_F(result))
};

struct signBatchResponse : Response {
  std::vector<signResult> result;
  MW_JSON_EXTENDS(signBatchResponse, Response, MW_F(result))
};

struct signPreHashResponse : Response {
  std::string hash;
  MW_JSON_EXTENDS(signPreHashResponse, Response, MW_F(hash))
};

struct verifySignBatchResponse : Response {
  std::vector<kit::verifyResult> result;
  MW_JSON_EXTENDS(verifySignBatchResponse, Response, MW_F(result))
};

std::string Sign(RequestContext& ctx);
std::string SignBatch(RequestContext& ctx);
std::string SignFile(RequestContext& ctx);
std::string SignPreHash(RequestContext& ctx);
std::string VerifySign(RequestContext& ctx);
std::string VerifySignBatch(RequestContext& ctx);
std::string VerifySignFile(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
