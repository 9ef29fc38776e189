#pragma once
// The web-PDF method set of older PDF-signing pages: the page has the user choose a seal
// (SelectStamp) and gets the seal, then sends its document's hash and gets a seal signature
// over it (SealHash). Both work on the context the environment names. Its replies carry
// success and error instead of ret and msg.
#include <cstdint>
#include <span>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/ws/handler/handler_map.h"
#include "mwservice/ws/handler/kit/conventions.h"

namespace mw::ws::handler::webpdf {

struct sealHashRequest {
  std::string hash;  // standard base64 of the hash bytes
  std::string certVerify;
  std::string sealVerify;
  MW_JSON(sealHashRequest, MW_F(hash), MW_F(certVerify), MW_F(sealVerify))
};

// Also every failure but an unknown verifier, with stamp and isSM2 empty.
struct selectStampResponse {
  bool success = false;
  std::string error;
  std::string stamp;  // the seal, base64, as the context reads it
  std::string isSM2;  // "1" when the seal's certificate has an SM2 key, else "0"
  MW_JSON(selectStampResponse, MW_F(success), MW_F(error), MW_F(stamp), MW_F(isSM2))
};

struct sealHashResponse {
  bool success = false;
  std::string error;
  std::string result;  // the seal signature
  MW_JSON(sealHashResponse, MW_F(success), MW_F(error), MW_F(result))
};

// The document information of a web-PDF signature: the hash signature's record for the
// context and hash, with no document property, the seal's own format and no time stamp.
seal::asn1::SignatureExtInfo GetSignatureExtInfo(const std::string& context,
                                                 std::span<const uint8_t> hash);

std::string SelectStamp(RequestContext& ctx);
std::string SealHash(RequestContext& ctx);

const kit::MethodSet& WebPdfMethods();
Status RegisterMethods(HandlerMap& table);

}  // namespace mw::ws::handler::webpdf
