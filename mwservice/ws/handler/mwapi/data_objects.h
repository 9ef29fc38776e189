#pragma once
// The data objects (files) kept in a key's applications: list, read, write and delete.
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct getDatasRequest {
  std::string sn;
  std::string path;
  MW_JSON(getDatasRequest, MW_F(sn), MW_F(path))
};

struct dataItem {
  std::string name;
  std::string path;  // "/<device id>/<application>", accepted back as path
  MW_JSON(dataItem, MW_F(name), MW_F(path))
};

struct getDatasResponse : Response {
  std::vector<dataItem> datas;
  MW_JSON_EXTENDS(getDatasResponse, Response, MW_F(datas))
};

struct readDataRequest {
  std::string sn;
  std::string name;
  std::string path;
  std::string dataFormat;
  std::string charset;
  MW_JSON(readDataRequest, MW_F(sn), MW_F(name), MW_F(path), MW_F(dataFormat), MW_F(charset))
  MW_REQUIRED(readDataRequest, MW_R(name))
};

struct readDataResponse : Response {
  std::string data;
  MW_JSON_EXTENDS(readDataResponse, Response, MW_F(data))
};

// Also the request of DeleteData, which reads sn, name and path only.
struct writeDataRequest {
  std::string sn;
  std::string name;
  std::string path;
  std::string dataFormat;
  std::string charset;
  std::string data;
  bool isReadNeedLogin = false;
  MW_JSON(writeDataRequest, MW_F(sn), MW_F(name), MW_F(path), MW_F(dataFormat), MW_F(charset),
          MW_F(data), MW_F(isReadNeedLogin))
};

std::string GetDatas(RequestContext& ctx);
std::string ReadData(RequestContext& ctx);
std::string WriteData(RequestContext& ctx);
std::string DeleteData(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
