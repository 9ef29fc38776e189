#pragma once
// The signing methods of the seal set: a plain signature with the certificate bound to the
// seal (SignSeal and its batch), seal signatures over data (SignSealSignature and its batch)
// and a seal signature over a hash the page made of its document (SignSealHash).
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::sealapi {

// What every signing request names: the context, the seal, the PIN of its key, the algorithm,
// the time stamp and the verifiers.
struct signSealCommon {
  std::string context;
  std::string sealSn;  // empty: the seal is chosen
  std::string certId;
  std::string ca;
  common::Secret password;  // empty: no login here
  std::string signAlg;      // empty: the context's choice by the certificate's key
  bool enableTimeStamp = false;
  std::string certVerify;  // empty: the context's own
  std::string sealVerify;
  MW_JSON(signSealCommon, MW_F(context), MW_F(sealSn), MW_F(certId), MW_F(ca), MW_F(password),
          MW_F(signAlg), MW_F(enableTimeStamp), MW_F(certVerify), MW_F(sealVerify))
};

struct signSealSignatureRequest : signSealCommon {
  std::string data;
  std::string dataFormat;
  std::string charset;
  MW_JSON_EXTENDS(signSealSignatureRequest, signSealCommon, MW_F(data), MW_F(dataFormat),
                  MW_F(charset))
  MW_REQUIRED(signSealSignatureRequest, MW_R(context), MW_R(data))
};

struct signSealRequest : signSealSignatureRequest {
  bool timeStampHasCert = false;  // read and not used
  MW_JSON_EXTENDS(signSealRequest, signSealSignatureRequest, MW_F(timeStampHasCert))
};

struct signSealSignatureBatchRequest : signSealCommon {
  std::optional<std::vector<std::string>> data;  // absent or null is missing; [] is a batch
  std::string dataFormat;
  std::string charset;
  bool enableThreads = false;
  MW_JSON_EXTENDS(signSealSignatureBatchRequest, signSealCommon, MW_F(data), MW_F(dataFormat),
                  MW_F(charset), MW_F(enableThreads))
  MW_REQUIRED(signSealSignatureBatchRequest, MW_R(context), MW_R(data))
};

struct signSealBatchRequest : signSealSignatureBatchRequest {
  bool timeStampHasCert = false;
  MW_JSON_EXTENDS(signSealBatchRequest, signSealSignatureBatchRequest, MW_F(timeStampHasCert))
};

struct signSealHashRequest : signSealCommon {
  std::string hash;  // standard base64
  std::string docProperty;
  std::string signatureFormat;  // empty: the seal's own
  MW_JSON_EXTENDS(signSealHashRequest, signSealCommon, MW_F(hash), MW_F(docProperty),
                  MW_F(signatureFormat))
  MW_REQUIRED(signSealHashRequest, MW_R(context), MW_R(hash))
};

// A plain signature as a page keeps it for VerifySignSeal.
struct signSealResult {
  std::string cert;
  std::string signature;
  std::string seal;
  std::string timeStamp;  // the whole RFC 3161 response, or empty
  std::string signTime;   // local time, "2024-03-05 09:07:02"
  std::string signAlg;
  MW_JSON(signSealResult, MW_F(cert), MW_F(signature), MW_F(seal), MW_F(timeStamp), MW_F(signTime),
          MW_F(signAlg))
};

struct signSealResponse : Response {
  signSealResult signData;
  MW_JSON_EXTENDS(signSealResponse, Response, MW_F(signData))
};

struct signSealBatchResponse : Response {
  std::vector<signSealResult> signDatas;
  MW_JSON_EXTENDS(signSealBatchResponse, Response, MW_F(signDatas))
};

// Also the reply of SignSealHash.
struct signSealSignatureResponse : Response {
  std::string sealSignature;
  MW_JSON_EXTENDS(signSealSignatureResponse, Response, MW_F(sealSignature))
};

struct signSealSignatureBatchResponse : Response {
  std::vector<std::string> sealSignatures;
  MW_JSON_EXTENDS(signSealSignatureBatchResponse, Response, MW_F(sealSignatures))
};

// The document information a hash signature carries: the document named after the hash, the
// kind of seal software by the context's name, this program and this machine.
seal::asn1::SignatureExtInfo GetSignatureExtInfo(const std::string& context,
                                                 std::span<const uint8_t> hash,
                                                 const signSealHashRequest& req);

std::string SignSealSignature(RequestContext& ctx);
std::string SignSealSignatureBatch(RequestContext& ctx);
std::string SignSeal(RequestContext& ctx);
std::string SignSealBatch(RequestContext& ctx);
std::string SignSealHash(RequestContext& ctx);

}  // namespace mw::ws::handler::sealapi
