#pragma once
// The methods that list and choose seals: the seals of a context, the one a page names or the
// user picks (with its data), the login to the key that holds it, and a seal's data by serial.
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/seal/manager/context_holder.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"
#include "mwservice/ws/handler/sealapi/conventions.h"

namespace mw::ws::handler::sealapi {

// certSn: decimal serial of a certificate; empty: the seals of every certificate.
struct listSealRequest {
  std::string context;
  std::string certSn;
  MW_JSON(listSealRequest, MW_F(context), MW_F(certSn))
  MW_REQUIRED(listSealRequest, MW_R(context))
};
using selectSealRequest = listSealRequest;

struct listSealResponse : Response {
  std::vector<listSealItem> seals;
  MW_JSON_EXTENDS(listSealResponse, Response, MW_F(seals))
};

struct selectSealResponse : Response {
  listSealItem seal;
  MW_JSON_EXTENDS(selectSealResponse, Response, MW_F(seal))
};

struct selectStampRequest {
  std::string context;
  MW_JSON(selectStampRequest, MW_F(context))
  MW_REQUIRED(selectStampRequest, MW_R(context))
};

struct stampData {
  std::string stamp;  // the seal, base64
  std::string isSM2;  // "1" for an SM2 key certificate, else "0"
  listSealItem seal;
  MW_JSON(stampData, MW_F(stamp), MW_F(isSM2), MW_F(seal))
};

struct selectStampResponse : Response {
  stampData data;
  MW_JSON_EXTENDS(selectStampResponse, Response, MW_F(data))
};

struct loginSealRequest {
  std::string context;
  std::string sealSn;
  std::string certId;
  std::string ca;
  common::Secret password;
  MW_JSON(loginSealRequest, MW_F(context), MW_F(sealSn), MW_F(certId), MW_F(ca), MW_F(password))
  MW_REQUIRED(loginSealRequest, MW_R(context))
};

struct getSealB64Request {
  std::string context;
  std::string sealSn;
  std::string certId;
  std::string ca;
  MW_JSON(getSealB64Request, MW_F(context), MW_F(sealSn), MW_F(certId), MW_F(ca))
  MW_REQUIRED(getSealB64Request, MW_R(context), MW_R(sealSn))
};

struct getSealB64Response : Response {
  std::string seal;
  MW_JSON_EXTENDS(getSealB64Response, Response, MW_F(seal))
};

std::string ListSeal(RequestContext& ctx);
std::string SelectSeal(RequestContext& ctx);
std::string SelectStamp(RequestContext& ctx);
std::string LoginSeal(RequestContext& ctx);
std::string GetSealB64(RequestContext& ctx);

// SelectStamp once its context is found: the holder's choice, its data and its item named
// after context. Nothing is logged.
Result<stampData> SelectStampIn(seal::manager::SealContextHolder& holder,
                                const std::string& context);

// LoginSeal once its seal is found: a seal without key certificate has nothing to log in to;
// else the key's login with the password, or the seal login hook without one.
Status LoginSealItem(const seal::context::SealItem& item, std::string_view password);

}  // namespace mw::ws::handler::sealapi
