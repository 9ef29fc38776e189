#include "mwservice/ws/handler/sealapi/contexts.h"

#include "mwservice/seal/manager/seal_manager.h"
#include "mwservice/ws/handler/sealapi/conventions.h"

namespace mw::ws::handler::sealapi {

std::string GetContext(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getContextResponse> {
    getContextRequest req;
    MW_TRY(Decode(ctx, req, "GetContext"));
    MW_TRY_ASSIGN(auto* manager, Manager(ctx));
    getContextResponse r;
    // A name missing from the configurations is "印章环境不存在", not logged.
    MW_TRY_ASSIGN(r.config, manager->GetContextConfig(req.context));
    // The cloud service's credential stays in the service.
    if (auto* key = json::FindMember(r.config, "app-key")) *key = "";
    return r;
  });
}

std::string GetContexts(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getContextsResponse> {
    getContextsRequest req;
    MW_TRY(Decode(ctx, req, "GetContexts"));
    MW_TRY_ASSIGN(auto* manager, Manager(ctx));
    getContextsResponse r;
    for (const auto& [name, type] : manager->GetContexts())
      r.contexts.push_back({name, static_cast<int32_t>(type)});
    return r;
  });
}

std::string SetContext(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    setContextRequest req;
    MW_TRY(Decode(ctx, req, "SetContext"));
    MW_TRY_ASSIGN(auto* manager, Manager(ctx));
    // Kept in memory until the service ends; sealConfig.json stays as it is.
    MW_TRY(manager->AddContextWithJson(req.contextType, req.config));
    return Response{};
  });
}

}  // namespace mw::ws::handler::sealapi
