#pragma once
// The p11 data objects: small named files of a key application, written whole and read whole,
// on the kept sign certificate's application (WriteDataB64 ... DeleteData) or on DEZU_ECC_APP
// of the device given by serial (KLDevice*). An object written with isprivate (isPrivate) 1
// can be read and written only after the user PIN; any other value makes it public. Text
// objects hold GBK. Writing replaces an object; reading and deleting first look for the name
// ("数据<name>不存在"). Names are taken as they come: the seal store's objects are written
// through these methods by seal makers.
//
// ReadRegB64: one item of regConfig.json, by base64 key and name; an int item answers a JSON
// number, a string item its bytes in base64.
#include <cstdint>
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::p11 {

struct writeDataB64Request {
  std::string name;
  std::string b64data;
  int64_t isprivate = 0;
  MW_JSON(writeDataB64Request, MW_F(name), MW_F(b64data), MW_F(isprivate))
  MW_REQUIRED(writeDataB64Request, MW_R(name), MW_R(b64data))
};

struct writeDataTextRequest {
  std::string name;
  std::string data;
  int64_t isprivate = 0;
  MW_JSON(writeDataTextRequest, MW_F(name), MW_F(data), MW_F(isprivate))
  MW_REQUIRED(writeDataTextRequest, MW_R(name), MW_R(data))
};

struct dataNameRequest {
  std::string name;
  MW_JSON(dataNameRequest, MW_F(name))
  MW_REQUIRED(dataNameRequest, MW_R(name))
};

struct readDataB64Response : Response {
  std::string b64data;
  MW_JSON_EXTENDS(readDataB64Response, Response, MW_F(b64data))
};

// ReadDataText and KLDeviceReadDataText.
struct readDataTextResponse : Response {
  std::string data;
  MW_JSON_EXTENDS(readDataTextResponse, Response, MW_F(data))
};

struct klDeviceWriteDataB64Request {
  std::string deviceSN;
  std::string name;
  std::string dataB64;
  int64_t isPrivate = 0;
  MW_JSON(klDeviceWriteDataB64Request, MW_F(deviceSN), MW_F(name), MW_F(dataB64), MW_F(isPrivate))
  MW_REQUIRED(klDeviceWriteDataB64Request, MW_R(deviceSN), MW_R(name), MW_R(dataB64))
};

struct klDeviceWriteDataTextRequest {
  std::string deviceSN;
  std::string name;
  std::string data;
  int64_t isPrivate = 0;
  MW_JSON(klDeviceWriteDataTextRequest, MW_F(deviceSN), MW_F(name), MW_F(data), MW_F(isPrivate))
  MW_REQUIRED(klDeviceWriteDataTextRequest, MW_R(deviceSN), MW_R(name), MW_R(data))
};

struct klDeviceDataRequest {
  std::string deviceSN;
  std::string name;
  MW_JSON(klDeviceDataRequest, MW_F(deviceSN), MW_F(name))
  MW_REQUIRED(klDeviceDataRequest, MW_R(deviceSN), MW_R(name))
};

struct klDeviceReadDataB64Response : Response {
  std::string dataB64;
  MW_JSON_EXTENDS(klDeviceReadDataB64Response, Response, MW_F(dataB64))
};

struct readRegB64Request {
  std::string key;
  std::string name;
  MW_JSON(readRegB64Request, MW_F(key), MW_F(name))
  MW_REQUIRED(readRegB64Request, MW_R(key), MW_R(name))
};

struct readRegB64Response : Response {
  json::Value value;  // a number, or a base64 text
  MW_JSON_EXTENDS(readRegB64Response, Response, MW_F(value))
};

std::string WriteDataB64(RequestContext& ctx);
std::string WriteDataText(RequestContext& ctx);
std::string ReadDataB64(RequestContext& ctx);
std::string ReadDataText(RequestContext& ctx);
std::string DeleteData(RequestContext& ctx);
std::string KLDeviceWriteDataB64(RequestContext& ctx);
std::string KLDeviceReadDataB64(RequestContext& ctx);
std::string KLDeviceWriteDataText(RequestContext& ctx);
std::string KLDeviceReadDataText(RequestContext& ctx);
std::string KLDeviceDeleteData(RequestContext& ctx);
std::string ReadRegB64(RequestContext& ctx);

}  // namespace mw::ws::handler::p11
