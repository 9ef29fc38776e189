#pragma once
// The methods of the seal contexts: the configuration a context was made from, the contexts
// with their kinds, and a context added at run time.
#include <cstdint>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::sealapi {

struct getContextRequest {
  std::string context;
  MW_JSON(getContextRequest, MW_F(context))
  MW_REQUIRED(getContextRequest, MW_R(context))
};

struct getContextResponse : Response {
  json::Value config;  // the context's record; a cloud context's app-key written empty
  MW_JSON_EXTENDS(getContextResponse, Response, MW_F(config))
};

// No members: the parameter is still an object or null.
struct getContextsRequest {
  MW_JSON(getContextsRequest)
};

struct contextInfo {
  std::string name;
  int32_t contextType = 0;
  MW_JSON(contextInfo, MW_F(name), MW_F(contextType))
};

struct getContextsResponse : Response {
  std::vector<contextInfo> contexts;
  MW_JSON_EXTENDS(getContextsResponse, Response, MW_F(contexts))
};

// config: the JSON text of an entry of sealConfig.json of that kind.
struct setContextRequest {
  int32_t contextType = 0;
  std::string config;
  MW_JSON(setContextRequest, MW_F(contextType), MW_F(config))
  MW_REQUIRED(setContextRequest, MW_R(config))
};

std::string GetContext(RequestContext& ctx);
std::string GetContexts(RequestContext& ctx);
std::string SetContext(RequestContext& ctx);

}  // namespace mw::ws::handler::sealapi
