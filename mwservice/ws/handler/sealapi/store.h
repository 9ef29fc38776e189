#pragma once
// The methods that change where seals are kept rather than use them: the seal store inside
// the key application of a signing certificate (install, delete, reorder, make TX seals and
// install them), and the temporary seals of the contexts that make them.
#include <cstdint>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/seal/context/stand_alone/seal_store.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::sealapi {

// certSn: decimal serial of a signing certificate; empty: the only one, or the user's pick.
// password: the user PIN of its application, used only when it is not logged in yet.
struct writeSealsRequest {
  std::string certSn;
  std::vector<std::string> seals;  // Base64; at least one
  common::Secret password;
  std::vector<seal::context::stand_alone::SealInfo> sealInfoes;  // none, or one per seal
  MW_JSON(writeSealsRequest, MW_F(certSn), MW_F(seals), MW_F(password), MW_F(sealInfoes))
};

struct deleteSealsRequest {
  std::string certSn;
  std::vector<std::string> sealSns;  // none: every seal of the application
  common::Secret password;
  MW_JSON(deleteSealsRequest, MW_F(certSn), MW_F(sealSns), MW_F(password))
};

struct changeSealsOrderRequest {
  std::string certSn;
  common::Secret password;
  MW_JSON(changeSealsOrderRequest, MW_F(certSn), MW_F(password))
};

struct changeSealsOrderResult {
  bool isOrdered = false;  // a seal of sealType "1" was found and stands first
  MW_JSON(changeSealsOrderResult, MW_F(isOrdered))
};

struct changeSealsOrderResponse : Response {
  changeSealsOrderResult result;
  MW_JSON_EXTENDS(changeSealsOrderResponse, Response, MW_F(result))
};

// The seals are made for the certificate of certSn, whatever the records name.
struct makeAndWriteTxSealsRequest {
  std::vector<seal::context::stand_alone::TxSealData> sealDatas;  // at least one
  std::string certSn;
  common::Secret password;
  MW_JSON(makeAndWriteTxSealsRequest, MW_F(sealDatas), MW_F(certSn), MW_F(password))
};

struct txSealSns {
  std::vector<std::string> sealSn;  // in the order of the records
  MW_JSON(txSealSns, MW_F(sealSn))
};

struct makeAndWriteTxSealsResponse : Response {
  txSealSns data;
  MW_JSON_EXTENDS(makeAndWriteTxSealsResponse, Response, MW_F(data))
};

struct genTmpSealRequest {
  std::string context;
  std::string pic;  // Base64
  std::string picType;
  std::string cert;  // Base64 DER
  int32_t sealWidth = 0;
  int32_t sealHeight = 0;
  MW_JSON(genTmpSealRequest, MW_F(context), MW_F(pic), MW_F(picType), MW_F(cert), MW_F(sealWidth),
          MW_F(sealHeight))
  MW_REQUIRED(genTmpSealRequest, MW_R(context), MW_R(pic), MW_R(cert))
};

struct genTmpSealResponse : Response {
  std::string seal;  // as the context gives it
  MW_JSON_EXTENDS(genTmpSealResponse, Response, MW_F(seal))
};

struct isTmpSealRequest {
  std::string context;
  std::string sealSn;
  MW_JSON(isTmpSealRequest, MW_F(context), MW_F(sealSn))
  MW_REQUIRED(isTmpSealRequest, MW_R(context), MW_R(sealSn))
};

struct isTmpSealResponse : Response {
  bool tmpSeal = false;
  MW_JSON_EXTENDS(isTmpSealResponse, Response, MW_F(tmpSeal))
};

std::string WriteSeals(RequestContext& ctx);
std::string DeleteSeals(RequestContext& ctx);
std::string MakeAndWriteTxSeals(RequestContext& ctx);
std::string ChangeSealsOrder(RequestContext& ctx);
std::string GenTmpSeal(RequestContext& ctx);
std::string IsTmpSeal(RequestContext& ctx);

}  // namespace mw::ws::handler::sealapi
