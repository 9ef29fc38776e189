#pragma once
// HandSign of the seal set: a seal signature that carries a picture the person wrote by hand
// on the pmr1 pad, made with a key certificate (no seal) by the named context. Certificate
// filters and a PIN may come from pmr1Config.json.
#include <cstdint>
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::sealapi {

struct handSignRequest {
  std::string context;
  std::string certSn;  // decimal; empty: chosen among the filtered signing certificates
  std::string data;
  std::string dataFormat;
  std::string charset;
  common::Secret password;  // empty: the configured PIN, once, for a key not logged in
  std::string signAlg;
  std::string certVerify;
  bool enableTimeStamp = false;
  int32_t zoomSize = 0;      // 0: 100
  int32_t handSignType = 0;  // 0: 3
  std::string deviceFilter;  // the key library's device name, exactly
  std::string certCnFilter;  // the start of the subject's common name
  MW_JSON(handSignRequest, MW_F(context), MW_F(certSn), MW_F(data), MW_F(dataFormat), MW_F(charset),
          MW_F(password), MW_F(signAlg), MW_F(certVerify), MW_F(enableTimeStamp), MW_F(zoomSize),
          MW_F(handSignType), MW_F(deviceFilter), MW_F(certCnFilter))
  MW_REQUIRED(handSignRequest, MW_R(context), MW_R(data))
};

// Answers signSealSignatureResponse (signing.h).
std::string HandSign(RequestContext& ctx);

// What the hand-signature methods of the seal sets share.
struct CertFilters {
  std::string device;  // the key library's device name, exactly; empty: any
  std::string cn;      // the start of the subject's common name; empty: any
};
bool PassesFilters(const middleware::Cert& cert, const CertFilters& filters);
// The picture the enrolment program captures, as the file's bytes; a type or zoom of 0
// stands for 3 or 100. No image: "没有获取到用户签字图片".
Result<seal::asn1::HandSignPicInfo> CaptureHandSign(int32_t handSignType, int32_t zoomSize);

}  // namespace mw::ws::handler::sealapi
