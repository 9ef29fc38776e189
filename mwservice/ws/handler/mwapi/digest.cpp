#include "mwservice/ws/handler/mwapi/digest.h"

#include <utility>

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/mwapi/name_tables.h"

namespace mw::ws::handler::mwapi {

std::string Digest(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<digestResponse> {
    digestRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& alg, getDigestAlg(req.alg.empty() ? "SM3" : req.alg));
    MW_TRY_ASSIGN(auto&& bytes,
                  common::GetDataTaking(std::move(req.data), req.dataFormat, req.charset));
    MW_TRY_ASSIGN(auto&& d, middleware::Digest(alg, crypto::AsBytes(bytes)));
    digestResponse r;
    r.digest =
        common::Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi
