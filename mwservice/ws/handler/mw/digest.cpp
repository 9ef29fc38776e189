#include "mwservice/ws/handler/mw/digest.h"

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/mw/conventions.h"
#include "mwservice/ws/handler/mw/name_tables.h"

namespace mw::handler::mwapi {

std::string Digest(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<digestResponse> {
    digestRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.data)) return Fail(ParamError());
    auto alg = getDigestAlg(req.alg.empty() ? "SM3" : req.alg);
    if (!alg) return Fail(alg.error());
    auto bytes = common::GetData(req.data, req.dataFormat, req.charset);
    if (!bytes) return Fail(bytes.error());
    auto d = middleware::Digest(*alg, crypto::AsBytes(*bytes));
    if (!d) return Fail(d.error());
    digestResponse r;
    r.digest =
        common::Base64Encode(std::string_view(reinterpret_cast<const char*>(d->data()), d->size()));
    return r;
  });
}

}  // namespace mw::handler::mwapi
