#pragma once
// SM2 key agreement between two USB keys: the sponsor begins and ends, the responder answers
// in between; afterwards each side holds the agreed session key under a keyId of its own. The
// sponsor's pending agreement is held by a handleId between its two calls.
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct agreementBeginRequest {
  std::string sn;
  std::string alg;  // empty: SM4_CBC
  std::string sponsorId;
  MW_JSON(agreementBeginRequest, MW_F(sn), MW_F(alg), MW_F(sponsorId))
  MW_REQUIRED(agreementBeginRequest, MW_R(sponsorId))
};

struct agreementResponseRequest {
  std::string sn;
  std::string alg;
  std::string sponsorId;
  std::string respondId;
  std::string sponsorCert;        // Base64 DER
  std::string sponsorTempPubKey;  // Base64 of the 132-byte SKF public-key record
  MW_JSON(agreementResponseRequest, MW_F(sn), MW_F(alg), MW_F(sponsorId), MW_F(respondId),
          MW_F(sponsorCert), MW_F(sponsorTempPubKey))
  MW_REQUIRED(agreementResponseRequest, MW_R(sponsorId), MW_R(respondId), MW_R(sponsorCert),
              MW_R(sponsorTempPubKey))
};

struct agreementEndRequest {
  std::string sn;
  std::string respondId;
  std::string respondCert;
  std::string respondTempPubKey;
  std::string handleId;
  MW_JSON(agreementEndRequest, MW_F(sn), MW_F(respondId), MW_F(respondCert),
          MW_F(respondTempPubKey), MW_F(handleId))
  MW_REQUIRED(agreementEndRequest, MW_R(respondId), MW_R(respondCert), MW_R(respondTempPubKey))
};

struct sponsorData {
  std::string cert;
  std::string tempPubkey;
  std::string handleId;
  MW_JSON(sponsorData, MW_F(cert), MW_F(tempPubkey), MW_F(handleId))
};

struct agreementBeginResponse : Response {
  struct sponsorData sponsorData;
  MW_JSON_EXTENDS(agreementBeginResponse, Response, MW_F(sponsorData))
};

struct respondData {
  std::string cert;
  std::string tempPubkey;
  std::string keyId;
  MW_JSON(respondData, MW_F(cert), MW_F(tempPubkey), MW_F(keyId))
};

struct agreementResponseResponse : Response {
  struct respondData respondData;
  MW_JSON_EXTENDS(agreementResponseResponse, Response, MW_F(respondData))
};

std::string AgreementBegin(RequestContext& ctx);
std::string AgreementResponse(RequestContext& ctx);
std::string AgreementEnd(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
