#pragma once
// The connectCom method set: a page hands the signing terminal a text (ComTransmitDataSyn,
// base64 both ways) and gets the terminal's answer to it. The text goes out in the terminal's
// SendData command, inside JSON, so it has to be UTF-8.
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/handler_map.h"
#include "mwservice/ws/handler/kit/conventions.h"

namespace mw::ws::handler::connectcom {

// Bytes that JSON text would carry only as U+FFFD: refused before anything is sent.
inline constexpr char kErrNotUtf8[] = "数据不是有效的UTF-8文本";

struct comTransmitDataRequest {
  std::string inDataB64;  // standard base64 of the UTF-8 text
  MW_JSON(comTransmitDataRequest, MW_F(inDataB64))
  MW_REQUIRED(comTransmitDataRequest, MW_R(inDataB64))
};

struct comTransmitDataResponse : Response {
  std::string outDataB64;  // standard base64 of the terminal's answer
  MW_JSON_EXTENDS(comTransmitDataResponse, Response, MW_F(outDataB64))
};

std::string ComTransmitData(RequestContext& ctx);

const kit::MethodSet& ConnectComMethods();
Status RegisterMethods(HandlerMap& table);

}  // namespace mw::ws::handler::connectcom
