#pragma once
// The request and reply records of the web-seal set. Every reply but the two information
// replies begins with ret.
#include <cstdint>
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"

namespace mw::ws::handler::webseal {

struct getSealSnRequest {
  int32_t index = 0;
  MW_JSON(getSealSnRequest, MW_F(index))
};

struct getCertRequest {
  std::string sn;
  MW_JSON(getCertRequest, MW_F(sn))
  MW_REQUIRED(getCertRequest, MW_R(sn))
};

struct getSealInfoRequest {
  std::string sn;
  std::string name;
  MW_JSON(getSealInfoRequest, MW_F(sn), MW_F(name))
  MW_REQUIRED(getSealInfoRequest, MW_R(sn), MW_R(name))
};

struct signRequest {
  std::string content;
  std::string sn;
  int32_t encode = 0;
  MW_JSON(signRequest, MW_F(content), MW_F(sn), MW_F(encode))
  MW_REQUIRED(signRequest, MW_R(sn), MW_R(content))
};

// attach, isshow and type are read and not used.
struct signAndSealForResultRequest {
  std::string content;
  int32_t attach = 0;
  int32_t encode = 0;
  std::string sn;
  int32_t isshow = 0;
  int32_t type = 0;
  MW_JSON(signAndSealForResultRequest, MW_F(content), MW_F(attach), MW_F(encode), MW_F(sn),
          MW_F(isshow), MW_F(type))
  MW_REQUIRED(signAndSealForResultRequest, MW_R(sn), MW_R(content))
};

struct getCurrentSealInfoRequest {
  std::string name;
  MW_JSON(getCurrentSealInfoRequest, MW_F(name))
  MW_REQUIRED(getCurrentSealInfoRequest, MW_R(name))
};

// type is read and not used.
struct getVerifyResultRequest {
  int32_t type = 0;
  MW_JSON(getVerifyResultRequest, MW_F(type))
};

// A piece of an upload carries the sub-packet header beside the other keys; content and
// result are checked by the method, which tells a piece that lacks them from other requests.
struct verifyAndShowSealWithResultRequest {
  std::string subPacketCnt;
  std::string curPacketIndex;
  std::string content;
  std::string result;
  int32_t encode = 0;
  int32_t type = 0;
  MW_JSON(verifyAndShowSealWithResultRequest, MW_F(subPacketCnt), MW_F(curPacketIndex),
          MW_F(content), MW_F(result), MW_F(encode), MW_F(type))
};

struct getHandSignPicFromResultRequest {
  std::string sealresult;
  MW_JSON(getHandSignPicFromResultRequest, MW_F(sealresult))
  MW_REQUIRED(getHandSignPicFromResultRequest, MW_R(sealresult))
};

struct handSignRequest {
  std::string content;
  int32_t nzoomsize = 0;
  MW_JSON(handSignRequest, MW_F(content), MW_F(nzoomsize))
  MW_REQUIRED(handSignRequest, MW_R(content))
};

struct verifyHandSignRequest {
  std::string content;
  std::string sealresult;
  MW_JSON(verifyHandSignRequest, MW_F(content), MW_F(sealresult))
  MW_REQUIRED(verifyHandSignRequest, MW_R(content), MW_R(sealresult))
};

struct getSealCountResponse : Response {
  int32_t count = 0;
  MW_JSON_EXTENDS(getSealCountResponse, Response, MW_F(count))
};

struct getSealSnResponse : Response {
  std::string sn;
  MW_JSON_EXTENDS(getSealSnResponse, Response, MW_F(sn))
};

struct getCertResponse : Response {
  std::string cert;
  MW_JSON_EXTENDS(getCertResponse, Response, MW_F(cert))
};

struct signResponse : Response {
  std::string signature;
  MW_JSON_EXTENDS(signResponse, Response, MW_F(signature))
};

// Also the reply of HandSign.
struct resultResponse : Response {
  std::string result;
  MW_JSON_EXTENDS(resultResponse, Response, MW_F(result))
};

struct getVerifyResultResponse : Response {
  int32_t result = 0;
  MW_JSON_EXTENDS(getVerifyResultResponse, Response, MW_F(result))
};

struct getVerifyResultMessageResponse : Response {
  std::string msg;
  MW_JSON_EXTENDS(getVerifyResultMessageResponse, Response, MW_F(msg))
};

// Also the reply of GetHandSignPicFromResult.
struct verifySealPicResponse : Response {
  std::string verifysealpic;
  MW_JSON_EXTENDS(verifySealPicResponse, Response, MW_F(verifysealpic))
};

}  // namespace mw::ws::handler::webseal
